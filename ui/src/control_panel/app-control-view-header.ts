import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';
import type { ControlViewManager } from './control-view-manager';

export const TAGLINE = 'Walk your treadmill into VR';

/**
 * The panel's header: the product name and tagline (which move the frameless window when
 * dragged) and the settings button.
 */
@customElement('app-control-view-header')
export class AppControlViewHeader extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; }
    .bar { display: flex; align-items: stretch; justify-content: space-between; padding: 0.5rem 1rem; }
    .names { display: flex; flex-direction: column; justify-content: center; }
    .name { font-size: 1.5rem; line-height: 1.2; font-weight: 600; color: rgb(27, 27, 27); }
    .tagline { font-size: 0.8rem; line-height: 1.2; white-space: nowrap; }
    .settings { display: flex; align-items: center; }
    button {
      position: relative; overflow: hidden; width: 3rem; height: 3rem; border-radius: 9999px; cursor: pointer;
      display: flex; align-items: center; justify-content: center; color: rgb(102, 102, 102); background: rgb(221, 221, 221);
      box-shadow: 0 0 0 0.0625em rgba(0, 0, 0, 0.5), inset 0.0625em 0.0625em 0 rgba(255, 255, 255, 0.5),
        inset 0 0 0.5em rgba(0, 0, 0, 0.2);
      transition: box-shadow 0.1s;
    }
    button::before, button::after { content: ''; position: absolute; inset: 0; border-radius: inherit; pointer-events: none; }
    button::before { background: radial-gradient(circle at 30% 25%, rgba(255, 255, 255, 0.6), rgba(255, 255, 255, 0) 60%); transition: opacity 0.1s; }
    button::after { background: linear-gradient(135deg, rgba(255, 255, 255, 0.25), rgba(0, 0, 0, 0.08)); }
    button:active { box-shadow: 0 0 0 0.0625em rgba(0, 0, 0, 0.5), inset 0 0 1.5em rgba(0, 0, 0, 0.5); }
    button:active::before { opacity: 0; }
  `,
  ];

  @property({ attribute: false }) manager!: ControlViewManager;

  render() {
    return html`<div class="bar" data-drag-region>
      <div class="names" data-drag-region>
        <div><span class="name" data-drag-region>Quelmo</span></div>
        <div class="tagline text-theme-primary" data-drag-region>${TAGLINE}</div>
      </div>
      <div class="settings">
        <button title="Settings" data-id="SETTINGS_BUTTON" @click=${() => void this.manager.onReleaseButton('SETTINGS_BUTTON')}>
          <span class="material-symbols-outlined">progress_activity</span>
        </button>
      </div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-control-view-header': AppControlViewHeader;
  }
}
