import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Model } from '../lib/model';
import { FakeNative } from '../testing/fake-native';
import { INITIAL_TREADMILL_STATE, type TreadmillService, type TreadmillState } from '../treadmill/treadmill-service';
import { TreadmillSpeedFeed } from './treadmill-speed-feed';

class FakeTreadmill extends Model<TreadmillState> {
  constructor() {
    super({ ...INITIAL_TREADMILL_STATE, userSpeedLimit: 6 });
  }
  get value() {
    return this.state;
  }
  next(state: TreadmillState) {
    this.update('next', state);
  }
}

let native: FakeNative;
let states: FakeTreadmill;
/** What the native input loop holds: the value of the call that completed last. */
let held: Record<string, number>;

beforeEach(async () => {
  vi.useFakeTimers();
  native = new FakeNative().install();
  held = {};
  // The first call of each command is slow, later ones quick: unordered calls would finish
  // the wrong way round.
  for (const cmd of ['game_input_set_treadmill_speed', 'game_input_set_treadmill_max_speed']) {
    let calls = 0;
    native.on(cmd, (args) => new Promise((resolve) => setTimeout(() => {
      held[cmd] = args.speed as number;
      resolve(null);
    }, calls++ === 0 ? 50 : 1)));
  }
  states = new FakeTreadmill();
  await new TreadmillSpeedFeed(states as unknown as TreadmillService).init();
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

describe('the speed feed', () => {
  it('sends the current state at once, keeps one call in flight, and ends on the newest values', async () => {
    for (const speed of [1, 2, 3]) states.next({ ...states.value, currentSpeed: speed, userSpeedLimit: 6 + speed });
    await vi.advanceTimersByTimeAsync(100);
    expect(native.callsOf('game_input_set_treadmill_speed')).toEqual([{ speed: 0 }, { speed: 3 }]);
    expect(native.callsOf('game_input_set_treadmill_max_speed')).toEqual([{ speed: 6 }, { speed: 9 }]);
    expect(held).toEqual({ game_input_set_treadmill_speed: 3, game_input_set_treadmill_max_speed: 9 });
  });

  it('sends a command per change of its value, none for a state that changes neither', async () => {
    await vi.advanceTimersByTimeAsync(100);
    states.next({ ...states.value, targetSpeed: 2, running: true });
    states.next({ ...states.value, currentSpeed: 1.5 });
    await vi.advanceTimersByTimeAsync(10);
    states.next({ ...states.value, userSpeedLimit: 5 });
    states.next({ ...states.value, deviceSpeedRange: { min: 0.5, max: 6, step: 0.1 } });
    await vi.advanceTimersByTimeAsync(10);
    expect(native.callsOf('game_input_set_treadmill_speed')).toEqual([{ speed: 0 }, { speed: 1.5 }]);
    expect(native.callsOf('game_input_set_treadmill_max_speed')).toEqual([{ speed: 6 }, { speed: 5 }]);
  });

  it('logs a failure at Error, once while it repeats, and goes on', async () => {
    await vi.advanceTimersByTimeAsync(100);
    native.refuse('game_input_set_treadmill_speed', 'Command game_input_set_treadmill_speed not found');
    states.next({ ...states.value, currentSpeed: 1 });
    await vi.advanceTimersByTimeAsync(10);
    states.next({ ...states.value, currentSpeed: 2 });
    await vi.advanceTimersByTimeAsync(10);
    native.answer('game_input_set_treadmill_speed', null);
    states.next({ ...states.value, currentSpeed: 3 });
    await vi.advanceTimersByTimeAsync(10);
    expect(native.callsOf('game_input_set_treadmill_speed').map((a) => (a as { speed: number }).speed)).toEqual([0, 1, 2, 3]);
    expect(native.logged(5)).toEqual(['Could not pass the treadmill speed to game input: Command game_input_set_treadmill_speed not found']);
  });
});
