import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';
import { COLOR_STYLES, type ColorStyle } from './control-colors';

/**
 * A square key of the pad in a dark well; its content is centred on it. It only draws: the pad
 * listens to its pointer events.
 */
@customElement('app-square-button-control')
export class AppSquareButtonControl extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; width: 100%; height: 100%; }
    .well {
      width: 100%; height: 100%; padding: 0.1em; border-radius: 0.3em; background: #1b1b1b;
      box-shadow: inset 0.1em 0.1em 0.2em rgba(0, 0, 0, 0.9), inset -0.06em -0.06em 0.15em rgba(255, 255, 255, 0.25);
    }
    button {
      position: relative; overflow: hidden; width: 100%; height: 100%; border-radius: 0.5em; padding: 0.25em;
      color: #efefef; background: var(--key-color); cursor: pointer;
      display: flex; align-items: center; justify-content: center;
      box-shadow: 0 0.15em 0.3em rgba(0, 0, 0, 0.5), 0 0.05em 0.1em rgba(0, 0, 0, 0.6),
        inset 0.06em 0.06em 0.1em rgba(255, 255, 255, 0.35), inset -0.06em -0.08em 0.15em rgba(0, 0, 0, 0.3);
      transition: transform 0.05s, box-shadow 0.05s, color 0.05s;
    }
    button::after {
      content: ''; position: absolute; inset: 0; pointer-events: none; border-radius: inherit;
      background: linear-gradient(160deg, rgba(255, 255, 255, 0.18), rgba(255, 255, 255, 0) 45%, rgba(0, 0, 0, 0.12));
      transition: opacity 0.05s;
    }
    button:active {
      color: #e2e2e2; transform: scale(0.98);
      box-shadow: 0 0.05em 0.1em rgba(0, 0, 0, 0.5), inset 0.08em 0.08em 0.2em rgba(0, 0, 0, 0.45);
    }
    button:active::after { opacity: 0.3; }
    .content { position: relative; z-index: 1; width: 100%; height: 100%; }
  `,
  ];

  @property() colorStyle: ColorStyle = 'PRIMARY';

  render() {
    return html`<div class="well">
      <button class="noise" style="--key-color: ${COLOR_STYLES[this.colorStyle]}"><div class="content"><slot></slot></div></button>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-square-button-control': AppSquareButtonControl;
  }
}
