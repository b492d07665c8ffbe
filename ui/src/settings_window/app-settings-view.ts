// The settings window's page: the settings that are not on the control panel. It changes
// nothing itself: every control shows the record the main window sent, and each change goes
// back to the main window as a partial record; what the page derives from a setting follows
// when the merged record returns.
import { LitElement, css, html, nothing } from 'lit';
import { customElement, query, state } from 'lit/decorators.js';
import { live } from 'lit/directives/live.js';
import { type Subscription, distinctUntilChanged, map } from 'rxjs';
import { BUILD_ID, FLAVOUR } from '../lib/build-info';
import { commands, events } from '../bridge/bindings';
import type { WebSocketServerStatus } from '../bridge/models';
import { message } from '../bridge/plugins/dialog';
import { exists } from '../bridge/plugins/fs';
import { app, openUrl, os, paths } from '../bridge/shell';
import { errorText } from '../lib/errors';
import { logError } from '../bridge/log';
import { NativeValue } from '../bridge/native-value';
import { ServiceController } from '../lib/service-provider';
import { sharedStyles } from '../lib/shared-styles';
import { StreamController } from '../lib/stream-controller';
import type { AppSettings } from '../settings/app-settings';
import type { SelectOption } from '../lib/look/app-fluent-select-box';
import '../lib/look/app-fluent-select-box';
import { fluentStyles } from '../lib/look/fluent-styles';
import { presence } from '../lib/look/transitions';
import {
  DOCUMENTATION,
  DRIVER_OPTIONS,
  NOTIFICATION_PROVIDER_OPTIONS,
  STEP_NOTIFICATION_OPTIONS,
  distanceNotificationOptions,
  portFromText,
} from './settings-choices';
import { type SettingsWindowHandler, SETTINGS_WINDOW, isMicaSupported } from './settings-window-handler';

export const LOG_FILE_NAME = 'quelmo-log.log';

/** The window's services the settings page uses. */
export interface SettingsViewServices {
  settingsWindow: SettingsWindowHandler;
}

@customElement('app-settings-view')
export class AppSettingsView extends LitElement {
  static styles = [
    sharedStyles,
    fluentStyles,
    css`
      :host { display: block; height: 100vh; width: 100%; }
      .page { height: 100%; width: 100%; }
      .page.opaque { background-color: rgb(39 39 42); }
      .help { font-size: 0.875rem; opacity: 0.8; margin-left: 0.25rem; cursor: pointer; }
      .warning-icon { color: rgb(251 146 60); }
      .error-icon { color: rgb(239 68 68); }
      .running { display: flex; align-items: center; gap: 0.25rem; font-size: 0.85em; opacity: 0.7; }
      .running .material-symbols-outlined { font-size: 1rem; color: rgb(74 222 128); }
      .arrow { transition: transform 0.2s ease; }
      .arrow.collapsed { transform: rotate(180deg); }
      .every.never { opacity: 0.4; }
      .port-input { width: 6rem; }
      .app-icon { width: 1.5rem; height: 1.5rem; }
    `,
  ];

  private readonly services = new ServiceController<SettingsViewServices>(this);
  private readonly settings = new StreamController<AppSettings | undefined>(
    this,
    () => this.handler.settings$,
    undefined,
  );

  @state() version = '';
  @state() wsApiGroupCollapsed = true;
  @state() notificationGroupCollapsed = true;
  @state() distanceNotificationOptions: SelectOption[] = [];
  @query('#ws-port-input') private portInput: HTMLInputElement | null | undefined;

  readonly wsApiStatus = new NativeValue<WebSocketServerStatus>(
    () => commands.wsGetServerStatus(),
    events.webSocketServerStatusUpdatedEvent,
    'Stopped',
  );
  readonly wsApiPort = new NativeValue<number>(
    () => commands.wsGetServerPort(),
    events.webSocketServerPortUpdatedEvent,
    0,
  );
  private opaqueBackground = true;
  private readonly subscriptions: Subscription[] = [];
  private started = false;

  private get handler(): SettingsWindowHandler {
    return this.services.services.settingsWindow;
  }

  connectedCallback(): void {
    super.connectedCallback();
    if (this.started) return;
    this.started = true;
    this.opaqueBackground = !isMicaSupported(os.type(), os.version());
    this.subscriptions.push(
      this.wsApiStatus.value$.subscribe(() => this.requestUpdate()),
      this.wsApiPort.value$.subscribe(() => this.requestUpdate()),
    );
    void this.startPage();
  }

  disconnectedCallback(): void {
    super.disconnectedCallback();
    for (const subscription of this.subscriptions.splice(0)) subscription.unsubscribe();
    this.wsApiStatus.dispose();
    this.wsApiPort.dispose();
  }

  /** Reads the server's status and port, the version, and follows the units; a failed read ends it. */
  private async startPage(): Promise<void> {
    try {
      await Promise.all([this.wsApiStatus.init(), this.wsApiPort.init()]);
    } catch (error) {
      await logError(`Could not read the WebSocket server's status: ${errorText(error)}`);
      return;
    }
    this.version = await app.version();
    await commands.openDevtoolsForWindow(SETTINGS_WINDOW);
    this.subscriptions.push(
      this.handler.settings$
        .pipe(
          map((s) => s.units),
          distinctUntilChanged(),
        )
        .subscribe((units) => (this.distanceNotificationOptions = distanceNotificationOptions(units))),
    );
  }

  private update$(partial: Partial<AppSettings>): void {
    // Without a main window there is nobody to tell; the page shows nothing for it.
    this.handler.updateSettings(partial).catch((error) => console.error(errorText(error)));
  }

  setWalkingPadControlMode(mode: AppSettings['walkingPad_controlMode']): void {
    this.update$({ walkingPad_controlMode: mode });
  }

  enableWebSocketAPI(enabled: boolean): void {
    this.update$({ wsApi_enabled: enabled });
  }

  /** Sends the port the text names, or tells the user it names none. */
  async changeWebSocketAPIPort(text: string): Promise<void> {
    const port = portFromText(text);
    if (port === undefined) {
      await message('Please provide a valid port number between 1 and 65535.', {
        title: 'Invalid Port Number',
        kind: 'error',
      });
      return;
    }
    this.update$({ wsApi_port: port });
  }

  /** Shows the log file in the file manager, or its folder while there is no log file yet. */
  async openLogFolder(): Promise<void> {
    try {
      const folder = await paths.appLogDir();
      const file = await paths.join(folder, LOG_FILE_NAME);
      const hasFile = await exists(LOG_FILE_NAME, { baseDir: 'AppLog' });
      await commands.showPathInFileManager(hasFile ? file : folder);
    } catch (error) {
      await logError(`Error opening log folder: ${errorText(error)}`);
    }
  }

  private onPortInput(event: Event): void {
    const input = event.target as HTMLInputElement;
    if (input.value.length > 5) input.value = input.value.slice(0, 5);
  }

  private icon(name: string, extra = '') {
    return html`<span class="material-symbols-outlined ${extra}">${name}</span>`;
  }

  private linkRow(title: string, subtitle: string | undefined, url: string, indented = false) {
    return html`<div class="fluent-row clickable ${indented ? 'indented' : ''}" @click=${() => void openUrl(url)}>
      <div class="fluent-row-labels">
        <div class="fluent-row-title">${title}</div>
        ${subtitle ? html`<div class="fluent-row-subtitle">${subtitle}</div>` : nothing}
      </div>
      <div class="fluent-row-actions">${this.icon('open_in_new')}</div>
    </div>`;
  }

  private toggle(id: string, on: boolean, change: () => void) {
    return html`<div class="fluent-toggle">
      <input type="checkbox" id=${id} .checked=${live(on)} @change=${change}>
      <label class="toggle-bg" for=${id}></label>
      <div class="toggle-circle"></div>
    </div>`;
  }

  private groupHeader(title: string, subtitle: string, collapsed: boolean, flip: () => void) {
    return html`<div class="fluent-row clickable" @click=${flip}>
      <div class="fluent-row-labels">
        <div class="fluent-row-title">${title}</div>
        <div class="fluent-row-subtitle">${subtitle}</div>
      </div>
      <div class="fluent-row-actions">${this.icon('keyboard_arrow_up', `arrow ${collapsed ? 'collapsed' : ''}`)}</div>
    </div>`;
  }

  render() {
    const s = this.settings.value;
    return html`<div class="page ${this.opaqueBackground ? 'opaque' : ''}"><div class="fluent-container">
      <div class="fluent-group-header">Treadmill Settings</div>
      ${this.renderTreadmill(s)}
      <div class="fluent-group-header">Feature Settings</div>
      ${this.renderWebSocketApi(s)}
      ${this.renderNotifications(s)}
      <div class="fluent-group-header">Application</div>
      ${this.renderApplication()}
    </div></div>`;
  }

  private renderTreadmill(s: AppSettings | undefined) {
    const auto = s?.walkingPad_controlMode === 'AUTO';
    return html`<div class="fluent-row-group">
      <div class="fluent-row">
        <div class="fluent-row-labels">
          <div class="fluent-row-title">Device Driver
            <span class="material-symbols-outlined help" @click=${() => void openUrl(DOCUMENTATION.switchingDrivers)}>help</span>
          </div>
          <div class="fluent-row-subtitle">Select the right driver for the kind of treadmill you have</div>
        </div>
        <div class="fluent-row-actions">
          <app-fluent-select-box id="driver-select" .options=${DRIVER_OPTIONS} .selected=${s?.driver}
            @selected-change=${(e: CustomEvent<string>) => this.update$({ driver: e.detail || 'WALKINGPAD' })}>
          </app-fluent-select-box>
        </div>
      </div>
      ${presence(
        s?.driver === 'WALKINGPAD',
        () => html`<div class="fluent-row-group" id="walkingpad-rows">
        <div class="fluent-row">
          <div class="fluent-row-labels">
            <div class="fluent-row-title">Enable WalkingPad Automatic Mode</div>
            <div class="fluent-row-subtitle">Only supported on certain WalkingPad models</div>
          </div>
          <div class="fluent-row-actions"><span>${auto ? 'On' : 'Off'}</span>
            ${this.toggle('walkingpad-auto-mode-toggle', auto, () =>
              this.setWalkingPadControlMode(auto ? 'Quelmo' : 'AUTO'),
            )}
          </div>
        </div>
        ${presence(
          auto,
          () => html`<div class="fluent-row indented alert-warning" id="auto-mode-warning">
          <div class="fluent-row-icon">${this.icon('emergency_home', 'warning-icon')}</div>
          <div class="fluent-row-labels">
            <div class="fluent-row-title">Quelmo cannot control your treadmill's belt in automatic mode</div>
            <div class="fluent-row-subtitle">Be aware that when this option is enabled, the treadmill itself determines when it starts, stops, or changes speed.</div>
          </div>
        </div>`,
        )}
      </div>`,
      )}
    </div>`;
  }

  private renderWebSocketApi(s: AppSettings | undefined) {
    const enabled = s?.wsApi_enabled === true;
    const status = this.wsApiStatus.value;
    return html`<div class="fluent-row-group">
      ${this.groupHeader(
        'WebSocket API',
        'Control your treadmill from other applications via a WebSocket',
        this.wsApiGroupCollapsed,
        () => (this.wsApiGroupCollapsed = !this.wsApiGroupCollapsed),
      )}
      ${presence(
        !this.wsApiGroupCollapsed,
        () => html`<div class="fluent-row-group" id="ws-api-rows">
        <div class="fluent-row indented">
          <div class="fluent-row-labels">
            <div class="fluent-row-title">Enable WebSocket API</div>
            ${presence(
              status === 'Started',
              () => html`<div class="running select-text" id="ws-running">
              Running on localhost:${this.wsApiPort.value} ${this.icon('check')}</div>`,
            )}
          </div>
          <div class="fluent-row-actions"><span>${enabled ? 'On' : 'Off'}</span>
            ${this.toggle('ws-api-toggle', enabled, () => this.enableWebSocketAPI(!enabled))}
          </div>
        </div>
        <div class="fluent-row indented">
          <div class="fluent-row-labels">
            <div class="fluent-row-title">Port</div>
            <div class="fluent-row-subtitle select-text">Change the port you want the WebSocket server to bind to</div>
          </div>
          <div class="fluent-row-actions">
            <input id="ws-port-input" class="fluent-input monospaced port-input" type="number" min="1" max="65535"
              .value=${s ? String(s.wsApi_port) : ''} @input=${(e: Event) => this.onPortInput(e)}>
            <button class="fluent-btn secondary" id="ws-port-change"
              @click=${() => void this.changeWebSocketAPIPort(this.portInput?.value ?? '')}>Change</button>
          </div>
        </div>
        ${presence(
          status === 'BindingFailed',
          () => html`<div class="fluent-row indented alert-error" id="ws-port-in-use">
          <div class="fluent-row-icon">${this.icon('emergency_home', 'filled error-icon')}</div>
          <div class="fluent-row-labels">
            <div class="fluent-row-title">Port in use</div>
            <div class="fluent-row-subtitle select-text">The configured port is likely in use by another application. Please change it to a port number that is free.</div>
          </div>
        </div>`,
        )}
        <div class="fluent-row indented clickable" @click=${() => void openUrl(DOCUMENTATION.webSocketApi)}>
          <div class="fluent-row-labels">
            <div class="fluent-row-title">API Documentation</div>
            <div class="fluent-row-subtitle select-text">Learn how to integrate your software with Quelmo's websocket API</div>
          </div>
          <div class="fluent-row-actions">${this.icon('open_in_new')}</div>
        </div>
      </div>`,
      )}
    </div>`;
  }

  private renderNotifications(s: AppSettings | undefined) {
    const steps = s ? (s.notification_steps_milestone ?? 500) : undefined;
    const distance = s ? (s.notification_distance_milestone ?? 0.5) : undefined;
    return html`<div class="fluent-row-group">
      ${this.groupHeader(
        'Notifications',
        'Get live progress updates to see how you are doing',
        this.notificationGroupCollapsed,
        () => (this.notificationGroupCollapsed = !this.notificationGroupCollapsed),
      )}
      ${presence(
        !this.notificationGroupCollapsed,
        () => html`<div class="fluent-row-group" id="notification-rows">
        <div class="fluent-row indented">
          <div class="fluent-row-labels">
            <div class="fluent-row-title">Step Milestones</div>
            <div class="fluent-row-subtitle">Get updates on your step count</div>
          </div>
          <div class="fluent-row-actions">
            <span class="every ${steps === 0 ? 'never' : ''}" id="steps-every">Every</span>
            <app-fluent-select-box id="steps-select" .options=${STEP_NOTIFICATION_OPTIONS}
              .selected=${steps === undefined ? undefined : String(steps)}
              @selected-change=${(e: CustomEvent<string>) =>
                this.update$({ notification_steps_milestone: Number.parseInt(e.detail, 10) })}>
            </app-fluent-select-box>
          </div>
        </div>
        <div class="fluent-row indented">
          <div class="fluent-row-labels">
            <div class="fluent-row-title">Distance Milestones</div>
            <div class="fluent-row-subtitle">Get updates on how far you have walked</div>
          </div>
          <div class="fluent-row-actions">
            <span class="every ${distance === 0 ? 'never' : ''}" id="distance-every">Every</span>
            <app-fluent-select-box id="distance-select" .options=${this.distanceNotificationOptions}
              .selected=${distance === undefined ? undefined : String(distance)}
              @selected-change=${(e: CustomEvent<string>) =>
                this.update$({ notification_distance_milestone: Number.parseFloat(e.detail) })}>
            </app-fluent-select-box>
          </div>
        </div>
        <div class="fluent-row indented">
          <div class="fluent-row-labels">
            <div class="fluent-row-title">Notification Provider</div>
            <div class="fluent-row-subtitle">Select how you want to receive notifications</div>
          </div>
          <div class="fluent-row-actions">
            <app-fluent-select-box id="provider-select" .options=${NOTIFICATION_PROVIDER_OPTIONS}
              .selected=${s?.notifications_provider}
              @selected-change=${(e: CustomEvent<string>) =>
                this.update$({
                  notifications_provider: (e.detail || 'XSOVERLAY') as AppSettings['notifications_provider'],
                })}>
            </app-fluent-select-box>
          </div>
        </div>
      </div>`,
      )}
    </div>`;
  }

  private renderApplication() {
    return html`<div class="fluent-row-group">
      <div class="fluent-row" id="version-row">
        <div class="fluent-row-icon"><img class="app-icon" src="/assets/icon.png" alt=""></div>
        <div class="fluent-row-labels">
          <div class="fluent-row-title">Quelmo v${this.version}</div>
          <div class="fluent-row-subtitle">Build ${BUILD_ID} (${FLAVOUR})</div>
        </div>
      </div>
      ${this.linkRow('Documentation', undefined, DOCUMENTATION.home, true)}
      ${this.linkRow(
        'VRChat Menu Avatar Prefab',
        'Add this on your VRChat avatar to control Quelmo from within VRChat',
        DOCUMENTATION.vrchatOsc,
        true,
      )}
      <div class="fluent-row indented">
        <div class="fluent-row-labels"><div class="fluent-row-title">Log Storage</div></div>
        <div class="fluent-row-actions">
          <button class="fluent-btn secondary" id="open-log-folder" @click=${() => void this.openLogFolder()}>Open Folder</button>
        </div>
      </div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-settings-view': AppSettingsView;
  }
}
