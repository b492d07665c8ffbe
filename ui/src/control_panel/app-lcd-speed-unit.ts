import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';

export type SpeedUnitMode = 'MPH' | 'KMPH';

/** The unit lamp: "MPH" over "KMPH", the one not in use dimmed. */
@customElement('app-lcd-speed-unit')
export class AppLcdSpeedUnit extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: grid; grid-template-rows: 1fr 1fr; gap: 0.25em; width: 100%; height: 100%; font-weight: 300; line-height: 1; }
    div {
      display: flex; align-items: center; justify-content: center; background: white; color: black;
      transition: opacity 0.15s;
    }
    .off { opacity: 0.15; }
  `,
  ];

  @property() mode: SpeedUnitMode = 'KMPH';

  render() {
    return html`<div class=${this.mode === 'MPH' ? '' : 'off'}>MPH</div>
      <div class=${this.mode === 'KMPH' ? '' : 'off'}>KMPH</div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-lcd-speed-unit': AppLcdSpeedUnit;
  }
}
