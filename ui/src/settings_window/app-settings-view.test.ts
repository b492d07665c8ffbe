// @vitest-environment happy-dom
import { Subject } from 'rxjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type AppSettings, DEFAULT_APP_SETTINGS } from '../settings/app-settings';
import type { AppFluentSelectBox } from '../lib/look/app-fluent-select-box';
import { provideServices } from '../lib/service-provider';
import { FakeNative } from '../testing/fake-native';
import type { AppSettingsView } from './app-settings-view';
import type { SettingsWindowHandler } from './settings-window-handler';
import './app-settings-view';

let native: FakeNative;
let records: Subject<AppSettings>;
let sent: Array<Partial<AppSettings>>;
let view: AppSettingsView;
let logFileThere: boolean;
const animate = Element.prototype.animate;

beforeEach(() => {
  // Rows come and go at once (transitions.test.ts covers the animations).
  Object.defineProperty(Element.prototype, 'animate', { value: undefined, configurable: true });
  native = new FakeNative().install();
  native.label = 'settings';
  native
    .answer('ws_get_server_status', 'Stopped')
    .answer('ws_get_server_port', 0)
    .answer('open_devtools_for_window', null)
    .answer('plugin:dialog|message', null)
    .answer('show_path_in_file_manager', null)
    .on('plugin:path|resolve_directory', (args) => (args.directory === 'AppLog' ? '/home/u/.local/share/q/logs' : '?'))
    .on('plugin:path|join', (args) => (args.paths as string[]).join('/'));
  logFileThere = true;
  native.on('plugin:fs|exists', (args) => args.baseDir === 'AppLog' && args.path === 'quelmo-log.log' && logFileThere);
  records = new Subject();
  sent = [];
});
afterEach(() => {
  document.body.innerHTML = '';
  FakeNative.uninstall();
  Object.defineProperty(Element.prototype, 'animate', { value: animate, configurable: true });
});

async function mount(): Promise<void> {
  const handler = {
    settings$: records.asObservable(),
    updateSettings: async (partial: Partial<AppSettings>) => void sent.push(partial),
  } as unknown as SettingsWindowHandler;
  const provider = document.createElement('div');
  provideServices(provider, { settingsWindow: handler });
  document.body.append(provider);
  view = document.createElement('app-settings-view');
  provider.append(view);
  await settle();
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    await view.updateComplete;
  }
}

async function receive(changes: Partial<AppSettings> = {}): Promise<void> {
  records.next({ ...DEFAULT_APP_SETTINGS, ...changes });
  await settle();
}

const $ = <E extends Element = HTMLElement>(selector: string) => view.shadowRoot!.querySelector<E>(selector);
const select = (id: string) => $<AppFluentSelectBox>(`#${id}`)!;
const text = (selector: string) => $(selector)?.textContent?.replace(/\s+/g, ' ').trim();

async function openGroup(title: string): Promise<void> {
  const header = [...view.shadowRoot!.querySelectorAll<HTMLElement>('.fluent-row.clickable')].find((row) =>
    row.textContent!.includes(title),
  )!;
  header.click();
  await settle();
}

describe('app-settings-view', () => {
  it("shows no values before the first record, then the record's", async () => {
    await mount();
    await openGroup('WebSocket API');
    await openGroup('Notifications');
    expect(select('driver-select').selected).toBeUndefined();
    expect($<HTMLInputElement>('#ws-port-input')!.value).toBe('');
    expect($('#walkingpad-rows')).toBeNull();
    expect(select('distance-select').options).toEqual([]);
    expect(native.callsOf('open_devtools_for_window')).toEqual([{ windowLabel: 'settings' }]);

    await receive({ wsApi_port: 8080, notification_steps_milestone: 250 });
    expect(select('driver-select').selected).toBe('WALKINGPAD');
    expect(select('steps-select').selected).toBe('250');
    expect(select('distance-select').selected).toBe('0.5');
    expect($<HTMLInputElement>('#ws-port-input')!.value).toBe('8080');
    expect(text('#version-row')).toMatch(/^Quelmo v0\.2\.6 Build (\w{7}|unknown) \(RELEASE\)$/);
  });

  it.each([
    ['8080.5', 8080],
    ['1', 1],
    ['65535', 65535],
    ['', undefined],
    ['0', undefined],
    ['65536', undefined],
    ['port', undefined],
  ])('the port text "%s" sends %s, or the "Invalid Port Number" box', async (typed, port) => {
    await mount();
    await receive();
    await view.changeWebSocketAPIPort(typed);
    if (port === undefined) {
      expect(native.callsOf('plugin:dialog|message')).toEqual([
        {
          message: 'Please provide a valid port number between 1 and 65535.',
          title: 'Invalid Port Number',
          kind: 'error',
        },
      ]);
      expect(sent).toEqual([]);
    } else {
      expect(native.callsOf('plugin:dialog|message')).toEqual([]);
      expect(sent).toEqual([{ wsApi_port: port }]);
    }
  });

  it('keeps the first five characters typed into the port field', async () => {
    await mount();
    await receive();
    await openGroup('WebSocket API');
    const input = $<HTMLInputElement>('#ws-port-input')!;
    input.value = '123456';
    input.dispatchEvent(new Event('input'));
    expect(input.value).toBe('12345');
  });

  it('relabels the distance choices on a change of units, keeping their ids and the marked one', async () => {
    await mount();
    await receive();
    await openGroup('Notifications');
    const before = select('distance-select').options;
    expect(before.map((o) => o.label)).toEqual([
      'Never',
      '0.1 km',
      '0.25 km',
      '0.5 km',
      '1 km',
      '2.5 km',
      '5 km',
      '10 km',
    ]);

    await receive({ units: 'IMPERIAL' });
    const after = select('distance-select').options;
    expect(after.map((o) => o.id)).toEqual(before.map((o) => o.id));
    expect(after[4].label).toBe('1 mi');
    expect(select('distance-select').selected).toBe('0.5');

    // Another record in the same units builds no new list.
    await receive({ units: 'IMPERIAL', stats_steps: 9 });
    expect(select('distance-select').options).toBe(after);
  });

  it('shows the rows that depend on the settings and on the server', async () => {
    await mount();
    await receive({ driver: 'FTMS' });
    await openGroup('WebSocket API');
    await openGroup('Notifications');
    expect($('#walkingpad-rows')).toBeNull();

    await receive({ driver: 'WALKINGPAD' });
    expect(text('#walkingpad-rows .fluent-row-actions')).toBe('Off');
    expect($('#auto-mode-warning')).toBeNull();
    $<HTMLInputElement>('#walkingpad-auto-mode-toggle')!.click();
    expect(sent).toEqual([{ walkingPad_controlMode: 'AUTO' }]);
    // The warning follows the merged record, not the click.
    await settle();
    expect($('#auto-mode-warning')).toBeNull();
    await receive({ walkingPad_controlMode: 'AUTO' });
    expect(text('#walkingpad-rows .fluent-row-actions')).toBe('On');
    expect($('#auto-mode-warning')).not.toBeNull();

    expect($('#ws-running')).toBeNull();
    native.emit('web-socket-server-port-updated-event', 54127);
    native.emit('web-socket-server-status-updated-event', 'Started');
    await settle();
    expect(text('#ws-running')).toBe('Running on localhost:54127 check');
    expect($('#ws-port-in-use')).toBeNull();
    native.emit('web-socket-server-status-updated-event', 'BindingFailed');
    await settle();
    expect($('#ws-running')).toBeNull();
    expect($('#ws-port-in-use')).not.toBeNull();

    expect($('#steps-every')!.classList.contains('never')).toBe(false);
    select('steps-select').dispatchEvent(new CustomEvent('selected-change', { detail: '0' }));
    expect(sent.at(-1)).toEqual({ notification_steps_milestone: 0 });
    await receive({ notification_steps_milestone: 0 });
    expect($('#steps-every')!.classList.contains('never')).toBe(true);
  });

  it('shows the log file in the file manager, or its folder while there is none; a failure is logged', async () => {
    await mount();
    await view.openLogFolder();
    logFileThere = false;
    await view.openLogFolder();
    expect(native.callsOf('show_path_in_file_manager')).toEqual([
      { path: '/home/u/.local/share/q/logs/quelmo-log.log' },
      { path: '/home/u/.local/share/q/logs' },
    ]);
    native.refuse('plugin:path|resolve_directory', 'no home');
    await view.openLogFolder();
    expect(native.logged(5)).toEqual(['Error opening log folder: no home']);
  });

  it('runs nothing more of its start when the server status cannot be read', async () => {
    native.refuse('ws_get_server_status', 'broken');
    await mount();
    await receive();
    expect(native.callsOf('open_devtools_for_window')).toEqual([]);
    expect(text('#version-row')).toMatch(/^Quelmo v Build/);
  });
});
