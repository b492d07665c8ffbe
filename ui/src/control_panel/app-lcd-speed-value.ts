import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';
import { lcdDigits } from './lcd-digits';

/** Two seven-segment digits and a decimal point over the unlit "88". */
@customElement('app-lcd-speed-value')
export class AppLcdSpeedValue extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; position: relative; width: 100%; height: 100%; transform: translateX(0.5rem); }
    .digits, .ghost {
      position: absolute; inset: 0; display: flex; align-items: center; justify-content: center;
      color: white; font-size: 4em; letter-spacing: 0.1em; line-height: 1;
    }
    .ghost { opacity: 0.15; }
    .point {
      position: absolute; left: 43%; top: calc(98% - 0.25rem); width: 0.375rem; height: 0.375rem;
      transform: translate(-50%, -100%); border-radius: 9999px; background: white; transition: opacity 0.15s;
    }
    .point.off { opacity: 0.15; }
  `,
  ];

  /** In display units. */
  @property({ type: Number }) value = 0;

  render() {
    const { digits, point } = lcdDigits(this.value);
    return html`<div class="ghost font-segment7">88</div>
      <div class="digits font-segment7" data-value=${digits}>${digits}</div>
      <div class="point ${point ? '' : 'off'}"></div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-lcd-speed-value': AppLcdSpeedValue;
  }
}
