import { afterEach, describe, expect, it, vi } from 'vitest';
import { events, commands } from './bindings';
import { FakeNative } from '../testing/fake-native';
import { DerivedNativeValue, NativeValue } from './native-value';

afterEach(() => FakeNative.uninstall());

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const statusHolder = () =>
  new NativeValue(() => commands.walkingPadGetStatus(), events.walkingPadStatusUpdatedEvent, null, 'WalkingPadStatus');
const status = {
  speed: 2.5,
  distance: 10,
  steps: 12,
  running_time: 5,
  last_set_speed: 2.5,
  belt_state: 'Running',
  mode: 'Manual',
} as const;

describe('NativeValue', () => {
  it('holds null, then the getter answer, then each event (a missing payload as null)', async () => {
    const native = new FakeNative().answer('walking_pad_get_status', null).install();
    const holder = statusHolder();
    const seen: unknown[] = [];
    holder.value$.subscribe((v) => seen.push(v));
    await holder.init();
    native.emit('walking-pad-status-updated-event', status);
    native.emit('walking-pad-status-updated-event', undefined);
    expect(seen).toEqual([null, null, status, null]);
  });

  it('reads the getter once when init is called twice', async () => {
    const native = new FakeNative().answer('walking_pad_get_status', status).install();
    const holder = statusHolder();
    await Promise.all([holder.init(), holder.init()]);
    await holder.init();
    expect(native.callsOf('walking_pad_get_status')).toHaveLength(1);
    expect(native.listening('walking-pad-status-updated-event')).toBe(1);
  });

  it('keeps an event that arrives while the getter is read, applied after the answer', async () => {
    const answer = deferred<unknown>();
    const native = new FakeNative().on('walking_pad_get_status', () => answer.promise).install();
    const holder = statusHolder();
    const started = holder.init();
    await vi.waitFor(() => expect(native.callsOf('walking_pad_get_status')).toHaveLength(1));
    native.emit('walking-pad-status-updated-event', status);
    answer.resolve(null);
    await started;
    expect(holder.value).toEqual(status);
  });

  it('after a failed getter follows nothing, keeps its value, and a retry reads again', async () => {
    const native = new FakeNative().refuse('walking_pad_get_status', 'boom').install();
    const holder = statusHolder();
    await expect(holder.init()).rejects.toBe('boom');
    native.emit('walking-pad-status-updated-event', status);
    expect([holder.value, native.listening('walking-pad-status-updated-event')]).toEqual([null, 0]);
    native.answer('walking_pad_get_status', status);
    await holder.init();
    expect(holder.value).toEqual(status);
  });
});

describe('DerivedNativeValue', () => {
  const connection = () =>
    new DerivedNativeValue(
      new NativeValue(
        () => commands.ftmsIsConnected(),
        events.ftmsDeviceConnectionStatusUpdatedEvent,
        false,
        'FtmsConnected',
      ),
      (connected: boolean): 'CONNECTED' | 'CONNECTING' | 'DISCONNECTED' => (connected ? 'CONNECTED' : 'DISCONNECTED'),
      'DISCONNECTED',
    );

  it('maps the flag; a written "CONNECTING" stays until the next flag', async () => {
    const native = new FakeNative().answer('ftms_is_connected', false).install();
    const holder = connection();
    expect(holder.value).toBe('DISCONNECTED');
    await holder.init();
    holder.value = 'CONNECTING';
    native.emit('web-socket-server-status-updated-event', 'Started');
    expect(holder.value).toBe('CONNECTING');
    native.emit('ftms-device-connection-status-updated-event', true);
    expect(holder.value).toBe('CONNECTED');
    native.emit('ftms-device-connection-status-updated-event', false);
    expect(holder.value).toBe('DISCONNECTED');
  });

  it('can be initialised again after a failure', async () => {
    const native = new FakeNative().refuse('ftms_is_connected', 'down').install();
    const holder = connection();
    await expect(holder.init()).rejects.toBe('down');
    native.answer('ftms_is_connected', true);
    await holder.init();
    expect(holder.value).toBe('CONNECTED');
  });
});
