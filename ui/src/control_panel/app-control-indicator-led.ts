import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';

/** A round lamp of the pad: dark glass when off, an orange glow when on. */
@customElement('app-control-indicator-led')
export class AppControlIndicatorLed extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: inline-block; line-height: 0; }
    .led {
      display: inline-block; width: 0.5rem; height: 0.5rem; border-radius: 9999px; border: 2px solid rgba(40, 40, 40, 0.8);
      background: radial-gradient(circle, rgba(30, 30, 30, 0.8) 30%, #323232 60%);
      box-shadow: inset 0 0 10px rgba(0, 0, 0, 0.6), 0 0 2px rgba(0, 0, 0, 0.15);
      transition: background 0.15s, box-shadow 0.15s, border-color 0.15s;
    }
    .led.on {
      border-color: rgba(255, 69, 0, 0.8);
      background: radial-gradient(circle, rgba(255, 165, 0, 0.8) 30%, orange 60%);
      box-shadow: inset 0 0 10px rgba(255, 69, 0, 0.6), 0 0 20px orange, 0 0 0 1px rgba(255, 255, 255, 0.5),
        0 0 0 2px rgba(0, 0, 0, 0.3);
    }
  `,
  ];

  @property({ type: Boolean }) active = false;

  render() {
    return html`<span class="led ${this.active ? 'on' : ''}" part="led"></span>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-control-indicator-led': AppControlIndicatorLed;
  }
}
