import { LitElement, css, html, svg } from 'lit';
import { customElement } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';

/** The OSC symbol: a frame open on the right with a bevelled lower-left corner, "OSC" at the top right. */
@customElement('app-lcd-osc-indicator')
export class AppLcdOscIndicator extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; position: relative; width: 100%; height: 100%; }
    svg { position: absolute; inset: 0; width: 100%; height: 100%; }
    span { position: absolute; top: -1px; right: 2px; color: white; font-weight: 600; font-size: 0.8em; line-height: 1; }
  `,
  ];

  render() {
    return html`<svg viewBox="0 0 100 100" preserveAspectRatio="none">
        ${svg`<path d="M96 4 L4 4 L4 70 L30 96 L96 96" fill="none" stroke="rgb(248, 92, 35)" stroke-width="8"></path>`}
      </svg><span>OSC</span>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-lcd-osc-indicator': AppLcdOscIndicator;
  }
}
