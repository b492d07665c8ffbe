import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';

/** A two-line LCD caption: white on black above, black on a white band below. */
@customElement('app-lcd-speed-label')
export class AppLcdSpeedLabel extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: grid; grid-template-rows: 1fr 1fr; width: 100%; height: 100%; font-weight: 300; line-height: 1; }
    div { display: flex; align-items: center; justify-content: center; }
    .bottom { background: white; color: black; }
    .top { color: white; }
  `,
  ];

  @property() top = '';
  @property() bottom = '';

  render() {
    return html`<div class="top">${this.top}</div><div class="bottom">${this.bottom}</div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-lcd-speed-label': AppLcdSpeedLabel;
  }
}
