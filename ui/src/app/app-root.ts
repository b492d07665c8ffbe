import { LitElement, css, html, nothing } from 'lit';
import { customElement, state } from 'lit/decorators.js';
import { currentWindow } from '../bridge/shell';
import { logError } from '../bridge/log';
import type { Notices } from '../lib/notices';
import { provideServices } from '../lib/service-provider';
import { sharedStyles } from '../lib/shared-styles';
import { StreamController } from '../lib/stream-controller';
import type { AppServices } from './services';
import '../control_panel/app-main-view';
import '../settings_window/app-settings-view';

/** The route of this page: its path without slashes, "index.html" counting as "". */
export function currentRoute(path = location.pathname): string {
  return path.replace(/^\/+|\/+$/g, '').replace(/^index\.html$/, '');
}

/**
 * The page's root: shows nothing until the window's start-up has finished, then the view of
 * the route ("" or "settings", whole path only), or an error panel when the start-up failed
 * (the window is frameless and transparent, so it would otherwise stay invisible). It is the
 * service provider of every element below it.
 */
@customElement('app-root')
export class AppRoot extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; height: 100%; width: 100%; overflow: hidden; }
    [data-route] { height: 100%; }
    .failed {
      height: 100%; display: flex; flex-direction: column; gap: 16px; padding: 24px;
      background: rgb(27, 27, 27); color: rgb(221, 221, 221); font-family: 'Exo', sans-serif;
    }
    .failed h1 { font-size: 18px; color: rgb(248, 92, 35); }
    .failed pre { white-space: pre-wrap; user-select: text; -webkit-user-select: text; flex: 1; overflow: auto; }
    button { align-self: flex-end; padding: 6px 16px; border-radius: 4px; background: rgb(248, 92, 35); color: white; cursor: pointer; }
    .notice {
      position: absolute; left: 8px; right: 8px; top: 8px; z-index: 10; display: flex; gap: 8px; align-items: center;
      padding: 8px 12px; border-radius: 4px; background: rgb(27, 27, 27); color: rgb(221, 221, 221);
      border: 1px solid rgb(248, 92, 35); font-family: 'Exo', sans-serif; font-size: 14px;
    }
    .notice span { flex: 1; }
    .notice button { padding: 2px 10px; }
  `,
  ];

  @state() private phase: 'starting' | 'ready' | 'failed' = 'starting';
  @state() private failure = '';
  private notices: Notices | undefined;
  private noticeTexts: StreamController<readonly string[]> | undefined;
  private readonly route = currentRoute();

  /** Provides the services, runs the window's start-up; the view shows once it has resolved. */
  async start(initializer: () => Promise<void>, services: AppServices): Promise<void> {
    provideServices(this, services);
    const notices = services.notices;
    this.notices = notices;
    this.noticeTexts = new StreamController(
      this,
      notices.select((s) => s.texts),
      notices.state.texts,
    );
    try {
      await initializer();
      this.phase = 'ready';
    } catch (error) {
      this.failure = error instanceof Error ? `${error.message}\n\n${error.stack ?? ''}` : String(error);
      this.phase = 'failed';
      console.error('start-up failed:', error);
      await logError(`Start-up failed: ${error instanceof Error ? error.message : String(error)}`);
    }
  }

  render() {
    if (this.phase === 'failed') {
      return html`<div class="failed" role="alert">
        <h1>Quelmo could not start</h1>
        <pre>${this.failure}</pre>
        <button @click=${() => void currentWindow().close()}>Close</button>
      </div>`;
    }
    if (this.phase === 'starting') return nothing;
    return html`${this.renderNotices()}<div data-route=${this.route}>${this.renderRoute()}</div>`;
  }

  private renderRoute() {
    switch (this.route) {
      case '':
        return html`<app-main-view></app-main-view>`;
      case 'settings':
        return html`<app-settings-view></app-settings-view>`;
      default:
        return nothing;
    }
  }

  private renderNotices() {
    return (this.noticeTexts?.value ?? []).map(
      (text) => html`<div class="notice" role="status">
      <span>${text}</span><button @click=${() => this.notices?.dismiss(text)}>OK</button></div>`,
    );
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-root': AppRoot;
  }
}
