// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import type { AppRoot } from './app-root';
import { startPage } from './page-start';
import { createServices } from './services';
import { appInitializer, mainWindowStartOrder } from './start-up';
import { BUILD_ID, FLAVOUR } from '../lib/build-info';

// Services a test started: their treadmill driver would otherwise go on ticking.
const started: Array<ReturnType<typeof createServices>> = [];
function makeServices() {
  const services = createServices();
  started.push(services);
  return services;
}

afterEach(async () => {
  vi.useFakeTimers();
  for (const services of started.splice(0)) {
    const stopped = services.treadmill.activeDriver?.deactivateDriver();
    await vi.advanceTimersByTimeAsync(3000);
    await stopped;
  }
  vi.useRealTimers();
  FakeNative.uninstall();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

function recordInits(services: ReturnType<typeof createServices>, order: string[]) {
  for (const [name, service] of mainWindowStartOrder(services)) {
    vi.spyOn(service, 'init').mockImplementation(async () => {
      order.push(name);
    });
  }
}

describe('the start-up sequence', () => {
  it('in the main window logs the version line, then starts the services in order', async () => {
    const native = new FakeNative().install();
    const services = makeServices();
    const order: string[] = [];
    recordInits(services, order);
    await appInitializer(services);
    expect(order).toEqual([
      'AppQuitService',
      'AppSettingsService',
      'SettingsWindowHandler',
      'UpdateService',
      'WalkingPadService',
      'FtmsService',
      'TreadmillService',
      'OscService',
      'OscControlService',
      'GameInputService',
      'OpenVRService',
      'StatsService',
      'WebSocketApiService',
      'NotificationService',
      'MilestoneNotificationService',
    ]);
    expect(native.logged(3)).toEqual([`Initializing Quelmo v0.2.6 [${FLAVOUR}] (${BUILD_ID})`]);
    expect([FLAVOUR, BUILD_ID]).toEqual(['RELEASE', expect.stringMatching(/^([0-9a-f]{7}|unknown)$/)]);
  });

  it.each([
    ['FTMS', 'FTMS', 1],
    ['VIRTUAL', 'VIRTUAL', 1],
    ['TREADMILL_9000', undefined, 0],
  ])(
    'with the driver "%s" in the settings activates %s once, after the device services started',
    async (stored, active, activations) => {
      vi.useFakeTimers();
      const native = new FakeNative().install();
      native.fs.put('app_settings.dat', JSON.stringify({ driver: stored }));
      const services = makeServices();
      const activated: string[] = [];
      const original = services.treadmill.driverFor.bind(services.treadmill);
      vi.spyOn(services.treadmill, 'driverFor').mockImplementation((id) => {
        const driver = original(id);
        if (driver) {
          const activate = driver.activateDriver.bind(driver);
          // The device services must follow their native values before a driver runs on them.
          const devicesRead = () =>
            ['walking_pad_get_status', 'ftms_get_state'].every((c) => native.names().includes(c));
          driver.activateDriver = () => (
            activated.push(`${driver.driverId()} ${devicesRead() ? 'after' : 'before'}`),
            activate()
          );
        }
        return driver;
      });
      await appInitializer(services);
      await vi.advanceTimersByTimeAsync(0);
      expect(services.treadmill.activeDriver?.driverId()).toBe(active);
      expect(activated).toEqual(Array(activations).fill(`${active} after`));
      expect(native.callsOf('walking_pad_connect')).toEqual([]);
    },
  );

  it('in the settings window starts only its settings handler: no file, no main-window service', async () => {
    vi.useFakeTimers();
    const native = new FakeNative().install();
    native.label = 'settings';
    native.answer('plugin:event|emit_to', null);
    native.fs.put('app_settings.dat', '{"units":"IMPERIAL"}');
    const services = makeServices();
    await appInitializer(services);
    expect(native.names().filter((n) => !n.startsWith('plugin:event|'))).toEqual([]);
    expect(native.callsOf('plugin:event|listen')).toEqual([
      { event: 'settings-sync:record' },
      { event: 'quelmo://close-requested' },
    ]);
    expect(native.callsOf('plugin:event|emit_to')).toEqual([
      { target: 'main', event: 'settings-sync:ready', payload: null },
    ]);
    native.emit('settings-sync:record', { ...services.appSettings.state, units: 'IMPERIAL' });
    FakeNative.uninstall();
    const other = new FakeNative().install();
    other.label = 'overlay';
    await appInitializer(makeServices());
    expect(other.calls).toEqual([]);
  });
});

describe('the page start', () => {
  async function start(native: FakeNative, services = makeServices()) {
    document.body.innerHTML = '<app-root></app-root>';
    await startPage(services);
    const root = document.querySelector('app-root') as AppRoot;
    await root.updateComplete;
    return { root, native, services };
  }

  it("shows the route's view only after the start-up, and suppresses the context menu without stopping it", async () => {
    const native = new FakeNative().install();
    const services = makeServices();
    let finish!: () => void;
    vi.spyOn(services.appSettings, 'init').mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    document.body.innerHTML = '<app-root></app-root>';
    const started = startPage(services);
    const root = document.querySelector('app-root') as AppRoot;
    await vi.waitFor(() => expect(finish).toBeDefined());
    await root.updateComplete;
    expect(root.shadowRoot!.querySelector('[data-route]')).toBeNull();
    finish();
    await started;
    await root.updateComplete;
    expect(root.shadowRoot!.querySelector('[data-route=""] app-main-view')).not.toBeNull();

    let seenByPage = false;
    document.body.addEventListener('contextmenu', () => (seenByPage = true));
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(menu);
    expect([menu.defaultPrevented, seenByPage]).toEqual([true, true]);
    expect(native.callsOf('plugin:event|listen')).toContainEqual({ event: 'log://log' });
  });

  it('renders an error panel with the failure and a close button when a step rejects', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const native = new FakeNative().refuse('plugin:app|version', 'version unavailable').install();
    const { root } = await start(native);
    const panel = root.shadowRoot!.querySelector('[role=alert]')!;
    expect(panel.textContent).toContain('version unavailable');
    expect(root.shadowRoot!.querySelector('app-main-view')).toBeNull();
    expect(native.logged(5)).toEqual(['Start-up failed: version unavailable']);
    (panel.querySelector('button') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(native.destroyed).toBe(true));
  });

  it('starts even when the native log cannot be mirrored, and shows a notice from a service', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const native = new FakeNative().install();
    native.on('plugin:event|listen', (args) => (args.event === 'log://log' ? Promise.reject('no log stream') : null));
    native.fs.put('app_settings.dat', 'not json');
    const { root } = await start(native);
    const notice = root.shadowRoot!.querySelector('[role=status]')!;
    expect(notice.textContent).toContain('app_settings.dat.bad');
    (notice.querySelector('button') as HTMLButtonElement).click();
    await root.updateComplete;
    expect(root.shadowRoot!.querySelector('[role=status]')).toBeNull();
    expect(root.shadowRoot!.querySelector('app-main-view')).not.toBeNull();
  });
});
