import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type AppSettings, DEFAULT_APP_SETTINGS } from '../settings/app-settings';
import { FakeNative } from '../testing/fake-native';
import { SettableModel, valueReader } from '../testing/settable-model';
import { INITIAL_TREADMILL_STATE, type TreadmillState } from '../treadmill/treadmill-service';
import { multiplierSlider } from '../control_panel/panel-values';
import {
  CONTROLLER_EMULATION_DOCS_URL,
  DRIVER_REQUIRED_TEXT,
  GameInputService,
  STORED_DEFAULTS_DELAY_MS,
} from './game-input-service';

const SETTERS = [
  'game_input_set_autowalk',
  'game_input_compensate_hmd_yaw',
  'game_input_set_speed_multiplier',
  'game_input_set_input_mode',
  'game_input_set_treadmill_speed',
  'game_input_set_treadmill_max_speed',
];

let native: FakeNative;
let treadmill: SettableModel<TreadmillState>;
let stored: AppSettings;
let service: GameInputService;
let centred: number;
/** The value of each setter's call that completed last: what the native loop holds. */
let held: Record<string, unknown>;

function settings() {
  return valueReader(() => stored, {
    updateSettings: (patch: Partial<AppSettings>) => {
      stored = { ...stored, ...patch };
    },
    saveSettings: async () => true,
  });
}

function start(storedPatch: Partial<AppSettings> = {}): Promise<void> {
  stored = { ...DEFAULT_APP_SETTINGS, ...storedPatch };
  service = new GameInputService(treadmill, settings());
  centred = 0;
  service.onHmdYawCentered$.subscribe(() => centred++);
  return service.init();
}

/** The arguments' single value of every call of `cmd`, in order. */
function sent(cmd: string): unknown[] {
  return native.callsOf(cmd).map((args) => Object.values(args as object)[0]);
}

beforeEach(() => {
  vi.useFakeTimers();
  held = {};
  native = new FakeNative().install();
  for (const cmd of SETTERS)
    native.on(cmd, (args) => {
      held[cmd] = Object.values(args)[0];
      return null;
    });
  native
    .answer('game_input_center_hmd_yaw', null)
    .on('game_input_get_input_mode', () => held.game_input_set_input_mode ?? 'VRChatOSC')
    .answer('game_input_virtual_gamepad_connect', null)
    .answer('plugin:opener|open_url', null);
  treadmill = new SettableModel<TreadmillState>({ ...INITIAL_TREADMILL_STATE, userSpeedLimit: 6 });
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

describe('the configuration mirror and the stored defaults', () => {
  it('sends the defaults and the belt at once, then the stored defaults 500 ms later', async () => {
    await start({
      gameInput_default_autowalkEnabled: true,
      gameInput_default_compensateHmdYaw: true,
      gameInput_default_speedMultiplier: 1.5,
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(held).toEqual({
      game_input_set_autowalk: false,
      game_input_compensate_hmd_yaw: false,
      game_input_set_speed_multiplier: 1,
      game_input_set_input_mode: 'VRChatOSC',
      game_input_set_treadmill_speed: 0,
      game_input_set_treadmill_max_speed: 6,
    });

    await vi.advanceTimersByTimeAsync(499);
    expect(held.game_input_set_autowalk).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(held).toMatchObject({
      game_input_set_autowalk: true,
      game_input_compensate_hmd_yaw: true,
      game_input_set_speed_multiplier: 1.5,
    });
    expect(service.state).toEqual({
      autowalkEnabled: true,
      compensateHmdYaw: true,
      speedMultiplier: 1.5,
      mode: 'VRChatOSC',
    });
    // Turning auto walk on centres the yaw, and says so.
    expect(centred).toBe(1);
    expect(stored).toMatchObject({ gameInput_default_autowalkEnabled: true, gameInput_default_speedMultiplier: 1.5 });
  });

  it('with XInput stored and no virtual input device, asks after 500 ms and keeps both modes as they were', async () => {
    native.refuse('game_input_virtual_gamepad_connect', 'VigemNotInstalled');
    let answer: (yes: boolean) => void = () => {};
    native.on(
      'plugin:dialog|ask',
      () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
    );
    await start({ gameInput_default_inputMode: 'XInput', gameInput_default_autowalkEnabled: true });
    await vi.advanceTimersByTimeAsync(500);
    expect(native.callsOf('plugin:dialog|ask')).toHaveLength(1);
    // The rest of the defaults waits for the user's answer.
    expect(service.state.autowalkEnabled).toBe(false);
    answer(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(service.state).toMatchObject({ autowalkEnabled: true, mode: 'VRChatOSC' });
    expect(stored.gameInput_default_inputMode).toBe('XInput');
    expect(sent('game_input_set_input_mode')).not.toContain('XInput');
  });

  it('setAutowalk(true) while on centres again; a failed centring is logged, rejects and fires nothing', async () => {
    await start();
    service.setAutowalk(true);
    service.setAutowalk(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(centred).toBe(2);

    native.refuse('game_input_center_hmd_yaw', 'NO_HMD');
    await expect(service.centerHmdYaw()).rejects.toBe('NO_HMD');
    expect(centred).toBe(2);
    expect(native.logged(5)).toEqual(['Could not set game input: NO_HMD']);
  });

  it.each([
    // stored, what the native loop and the settings get, the panel's slider position (-1..1)
    [5, 2, 1],
    [-1, 0, -1],
    [1.234, 1.234, 0.234],
    [2, 2, 1],
  ])(
    'a stored multiplier of %s reaches the native loop as %s and puts the slider at %s',
    async (inFile, kept, slider) => {
      await start({ gameInput_default_speedMultiplier: inFile });
      await vi.advanceTimersByTimeAsync(STORED_DEFAULTS_DELAY_MS);
      expect(held.game_input_set_speed_multiplier).toBe(kept);
      expect(service.state.speedMultiplier).toBe(kept);
      expect(stored.gameInput_default_speedMultiplier).toBe(kept);
      expect(multiplierSlider(service.state.speedMultiplier)).toBeCloseTo(slider, 9);
    },
  );

  it('stores and shows a multiplier of 0 unclamped', async () => {
    await start();
    service.setSpeedMultiplier(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(service.state.speedMultiplier).toBe(0);
    expect(stored.gameInput_default_speedMultiplier).toBe(0);
    expect(held.game_input_set_speed_multiplier).toBe(0);
  });
});

describe('call order', () => {
  /** Holds every answer of `cmd` until the test lets it go. */
  function deferred(cmd: string): Array<() => void> {
    const pending: Array<() => void> = [];
    native.on(
      cmd,
      (args) =>
        new Promise((resolve) =>
          pending.push(() => {
            held[cmd] = Object.values(args)[0];
            resolve(null);
          }),
        ),
    );
    return pending;
  }

  it('keeps one call in flight per setter and sends the newest waiting value next: a stop is never overtaken', async () => {
    const speed = deferred('game_input_set_treadmill_speed');
    const autowalk = deferred('game_input_set_autowalk');
    await start();
    service.setAutowalk(true);
    for (const s of [2, 3, 0]) treadmill.set({ currentSpeed: s });
    service.setAutowalk(false);
    await vi.advanceTimersByTimeAsync(0);
    // The first calls (speed 0, auto walk off) are still unanswered: nothing else has gone out.
    expect(sent('game_input_set_treadmill_speed')).toEqual([0]);
    expect(sent('game_input_set_autowalk')).toEqual([false]);

    for (let round = 0; round < 3; round++) {
      speed.shift()?.();
      autowalk.shift()?.();
      await vi.advanceTimersByTimeAsync(0);
    }
    // 2 and 3 were overtaken while waiting; the stop went out last and is what the loop holds.
    expect(sent('game_input_set_treadmill_speed')).toEqual([0, 0]);
    expect(sent('game_input_set_autowalk')).toEqual([false, false]);
    expect(held).toMatchObject({ game_input_set_treadmill_speed: 0, game_input_set_autowalk: false });
  });

  it('sends the speed and the limit once per change, not once per treadmill state', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(0);
    treadmill.set({ targetSpeed: 2 });
    treadmill.set({ currentSpeed: 1.2 });
    treadmill.set({ running: true });
    treadmill.set({ currentSpeed: 1.2, userSpeedLimit: 5 });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('game_input_set_treadmill_speed')).toEqual([0, 1.2]);
    expect(sent('game_input_set_treadmill_max_speed')).toEqual([6, 5]);
  });

  it('a halt sends speed 0 at once and holds it while the belt slows down; a standing belt ends it', async () => {
    await start();
    treadmill.set({ currentSpeed: 3 });
    await vi.advanceTimersByTimeAsync(0);
    service.halt();
    await vi.advanceTimersByTimeAsync(0);
    expect(held.game_input_set_treadmill_speed).toBe(0);
    treadmill.set({ currentSpeed: 2.4 });
    await vi.advanceTimersByTimeAsync(0);
    expect(held.game_input_set_treadmill_speed).toBe(0);
    treadmill.set({ currentSpeed: 0 });
    treadmill.set({ currentSpeed: 1.5 });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('game_input_set_treadmill_speed')).toEqual([0, 3, 0, 0, 0, 1.5]);
  });

  it('a close undone ends the hold: a belt that stood already at the halt walks the game at its next start', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(0);
    service.halt();
    service.resume();
    treadmill.set({ currentSpeed: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(held.game_input_set_treadmill_speed).toBe(3);
  });

  it('logs a failing setter once while it repeats, and goes on', async () => {
    native.refuse('game_input_set_treadmill_speed', 'Command game_input_set_treadmill_speed not found');
    await start();
    for (const s of [1, 2]) {
      treadmill.set({ currentSpeed: s });
      await vi.advanceTimersByTimeAsync(0);
    }
    native.answer('game_input_set_treadmill_speed', null);
    treadmill.set({ currentSpeed: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent('game_input_set_treadmill_speed')).toEqual([0, 1, 2, 3]);
    expect(native.logged(5)).toEqual(['Could not set game input: Command game_input_set_treadmill_speed not found']);
  });
});

describe('following the native input mode', () => {
  it('reads the native mode back once after each mode it sends and adopts it without storing it; no poll', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(10_000);
    const reads = native.callsOf('game_input_get_input_mode').length;
    expect(reads).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('game_input_get_input_mode')).toHaveLength(reads);
    // The native side ends in another mode than the one sent (as overlapping calls once could).
    native.on('game_input_set_input_mode', () => {
      held.game_input_set_input_mode = 'XInput';
      return null;
    });
    service.setAutowalk(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(service.state.mode).toBe('XInput');
    expect(stored.gameInput_default_inputMode).toBe('VRChatOSC');
    // The adopted mode is mirrored like any other publication, and read back once more; then nothing.
    expect(native.callsOf('game_input_get_input_mode')).toHaveLength(reads + 2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('game_input_get_input_mode')).toHaveLength(reads + 2);
  });

  it('does not follow a read that a newer mode overtook', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(600);
    // The read answers the old mode after the new one has been sent.
    let answerRead: (mode: string) => void = () => {};
    native.on(
      'game_input_get_input_mode',
      () =>
        new Promise((resolve) => {
          answerRead = resolve;
        }),
    );
    service.setAutowalk(true);
    await vi.advanceTimersByTimeAsync(0);
    await service.setInputMode('XInput');
    answerRead('VRChatOSC');
    await vi.advanceTimersByTimeAsync(0);
    expect(service.state.mode).toBe('XInput');
    expect(held.game_input_set_input_mode).toBe('XInput');
  });
});

describe('switching to the virtual gamepad', () => {
  const cases: Array<{
    name: string;
    connect: 'ok' | 'reject-call' | { refuse: unknown };
    askYes?: boolean;
    mode: string;
    dialog?: { cmd: string; args: object };
    opened?: string[];
  }> = [
    { name: 'a connected pad', connect: 'ok', mode: 'XInput' },
    {
      name: 'no device, answered no',
      connect: { refuse: 'VigemNotInstalled' },
      askYes: false,
      mode: 'VRChatOSC',
      dialog: {
        cmd: 'plugin:dialog|ask',
        args: { message: DRIVER_REQUIRED_TEXT, title: 'Driver required', kind: 'warning' },
      },
      opened: [],
    },
    {
      name: 'no device, answered yes',
      connect: { refuse: 'VigemNotInstalled' },
      askYes: true,
      mode: 'VRChatOSC',
      dialog: {
        cmd: 'plugin:dialog|ask',
        args: { message: DRIVER_REQUIRED_TEXT, title: 'Driver required', kind: 'warning' },
      },
      opened: [CONTROLLER_EMULATION_DOCS_URL],
    },
    {
      name: 'a failing device',
      connect: { refuse: { VigemInitError: 'EBUSY' } },
      mode: 'VRChatOSC',
      dialog: {
        cmd: 'plugin:dialog|message',
        args: {
          message: 'Failed to enable controller emulation: \n\nEBUSY',
          title: 'XInput could not be enabled',
          kind: 'error',
        },
      },
    },
    { name: 'a connect under way', connect: { refuse: 'AlreadyConnecting' }, mode: 'VRChatOSC' },
    { name: 'an init error without text', connect: { refuse: { VigemInitError: '' } }, mode: 'XInput' },
    { name: 'a call that failed as a whole', connect: 'reject-call', mode: 'XInput' },
  ];

  it.each(cases)('$name', async ({ connect, askYes, mode, dialog, opened }) => {
    if (connect === 'reject-call')
      native.on('game_input_virtual_gamepad_connect', () => {
        throw new Error('bridge gone');
      });
    else if (connect !== 'ok') native.refuse('game_input_virtual_gamepad_connect', connect.refuse);
    native.answer('plugin:dialog|ask', askYes ?? false).answer('plugin:dialog|message', null);
    await start();
    await vi.advanceTimersByTimeAsync(500);

    await service.setInputMode('XInput');
    await vi.advanceTimersByTimeAsync(0);
    expect(service.state.mode).toBe(mode);
    expect(stored.gameInput_default_inputMode).toBe(mode);
    expect(held.game_input_set_input_mode).toBe(mode);
    const dialogs = native.calls.filter((c) => c.cmd.startsWith('plugin:dialog|'));
    expect(dialogs.map((c) => ({ cmd: c.cmd, args: c.args }))).toEqual(dialog ? [dialog] : []);
    expect(sent('plugin:opener|open_url')).toEqual(opened ?? []);
  });
});
