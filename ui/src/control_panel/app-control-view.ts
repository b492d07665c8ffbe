import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { map } from 'rxjs';
import { currentWindow, openUrl } from '../bridge/shell';
import { sharedStyles } from '../lib/shared-styles';
import { StreamController } from '../lib/stream-controller';
import type { ControlViewManager } from './control-view-manager';
import './app-control-view-control-pad';
import './app-control-view-display';
import './app-control-view-header';

export const MAKER_NAME = 'dornwell';
export const MAKER_SITE = 'https://quelmo.app';

/**
 * The panel with its own window chrome (the window is frameless and transparent): the
 * minimize and close tabs on top, then header, display, pad and the footer tab.
 */
@customElement('app-control-view')
export class AppControlView extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; width: 30em; }
    .tabs { height: 2em; display: flex; justify-content: flex-end; align-items: flex-end; }
    /* The tab itself stays where it is and takes the pointer; only its picture sinks. A tab
       that moved away from under a pointer held on it would get the release elsewhere, and the
       click would be lost. */
    .tab { position: relative; width: 1.5rem; height: 1.25rem; margin-right: 1rem; cursor: pointer; }
    .tab::before {
      content: ''; position: absolute; inset: 0; pointer-events: none;
      border-radius: 0.125em 0.125em 0 0; background-color: var(--tab-colour);
      transform: translateY(0); transition: transform 0.15s;
      box-shadow: inset 0.0625em 0.0625em 0 rgba(255, 255, 255, 0.35);
      background-image: linear-gradient(to bottom, rgba(255, 255, 255, 0.25), rgba(255, 255, 255, 0) 60%);
    }
    .tab:hover::before { transform: translateY(0.125rem); }
    .tab:active::before { transform: translateY(0.75rem); }
    .tab.minimize { --tab-colour: rgb(102, 102, 102); }
    .tab.close { --tab-colour: rgb(248, 92, 35); }
    .panel {
      position: relative; width: 30em; height: 47em; border-radius: 4px; overflow: hidden;
      display: flex; flex-direction: column; background: rgb(221, 221, 221);
      box-shadow: 0 1px 4px rgba(0, 0, 0, 0.1), 0 2px 8px rgba(0, 0, 0, 0.15);
    }
    .panel > .overlay { position: absolute; }
    /* The panel's inset edge light, shown through four bands along its sides, each a window on
       the same shadow: one overlay the size of the panel was drawn again, blur and all, whenever
       anything under it changed (the display's digits every step). The bands do not overlap. */
    .edge { position: absolute; overflow: hidden; pointer-events: none; z-index: 2; }
    .edge > div {
      position: absolute; width: 30em; height: 47em;
      box-shadow: inset 0.05em 0.0125em 0.2em rgba(255, 255, 255, 0.95);
    }
    .edge.top { top: 0; left: 0; right: 0; height: 1em; }
    .edge.bottom { bottom: 0; left: 0; right: 0; height: 1em; }
    .edge.top > div, .edge.left > div { top: 0; left: 0; }
    .edge.left, .edge.right { top: 1em; bottom: 1em; width: 1em; }
    .edge.left { left: 0; }
    .edge.right { right: 0; }
    .edge.left > div, .edge.right > div { top: -1em; }
    .edge.right > div { right: 0; }
    .edge.bottom > div { bottom: 0; left: 0; }
    /* Light and grain blend into what lies below, so the light panel is shaded and the black
       LCD stays black. */
    .lighting { z-index: 2; mix-blend-mode: overlay; }
    .grain { z-index: 2; mix-blend-mode: overlay; }
    .footer { flex: 1; display: flex; align-items: flex-end; justify-content: center; }
    .maker {
      width: 6rem; height: 75%; border-radius: 0.25rem 0.25rem 0 0; cursor: pointer; position: relative; z-index: 3;
      display: flex; align-items: center; justify-content: center; font-size: 0.875rem;
      background: rgb(171, 171, 171); color: rgb(27, 27, 27); box-shadow: inset 0 -0.25em 0.3em -0.1em rgba(0, 0, 0, 0.35);
    }
    .maker .version { display: none; color: rgba(255, 255, 255, 0.8); }
    .maker:hover { background: rgb(248, 92, 35); }
    .maker:hover .name { display: none; }
    .maker:hover .version { display: inline; }
    .maker:active .version { color: rgba(255, 255, 255, 0.6); }
  `,
  ];

  @property({ attribute: false }) manager!: ControlViewManager;
  private readonly version = new StreamController<string>(this, () => this.manager.select((s) => s.appVersion), '');

  render() {
    return html`<div class="tabs">
      <div class="tab minimize" title="Minimize" data-id="MINIMIZE" @click=${() => void this.minimize()}></div>
      <div class="tab close" title="Close" data-id="CLOSE" @click=${() => void this.close()}></div>
    </div>
    <div class="panel font-exo">
      <app-control-view-header .manager=${this.manager}></app-control-view-header>
      <app-control-view-display .manager=${this.manager}></app-control-view-display>
      <app-control-view-control-pad .manager=${this.manager}></app-control-view-control-pad>
      <div class="footer">
        <div class="maker" data-id="MAKER" @click=${() => void openUrl(MAKER_SITE).catch(() => {})}>
          <span class="name">${MAKER_NAME}</span><span class="version">v${this.version.value || '0.0.0'}</span>
        </div>
      </div>
      ${['top', 'bottom', 'left', 'right'].map((side) => html`<div class="edge ${side}"><div></div></div>`)}
      <div class="overlay lighting lighting-gradient-1"></div>
      <div class="overlay grain noise"></div>
    </div>`;
  }

  private async minimize(): Promise<void> {
    try {
      await currentWindow().minimize();
    } catch {
      // Not reported: the window simply stays.
    }
  }

  /** Asks to close; the quit tasks run first and may keep the window open. */
  private async close(): Promise<void> {
    console.log('Closing window');
    try {
      await currentWindow().close();
      console.log('Closed window?');
    } catch (error) {
      console.error('Error closing window', error);
    }
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-control-view': AppControlView;
  }
}
