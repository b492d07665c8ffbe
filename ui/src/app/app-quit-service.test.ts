import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { AppQuitService } from './app-quit-service';

let native: FakeNative;
let quit: AppQuitService;

beforeEach(async () => {
  native = new FakeNative().install();
  quit = new AppQuitService();
  await quit.init();
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Raises a close request and waits until its run has ended. */
async function close(): Promise<void> {
  native.requestClose();
  await vi.waitFor(() => expect(native.logged(2).at(-1)).toBe('App close requested, tasks finished. Quitting...'));
  await Promise.resolve();
}

describe('a close request', () => {
  it('runs the tasks by priority, logging each, ignores a second task of the same id, then closes the window', async () => {
    quit.onAppQuit('SETTINGS_SAVE', async () => true, 100);
    quit.onAppQuit('STATS_STOP_SESSION', async () => true);
    quit.onAppQuit('SETTINGS_SAVE', async () => false, 1);
    await close();
    expect(native.logged(2)).toEqual([
      'App close requested, running (2) task(s)...',
      'Running app quit task STATS_STOP_SESSION',
      'App quit task STATS_STOP_SESSION completed. (continue=true)',
      'Running app quit task SETTINGS_SAVE',
      'App quit task SETTINGS_SAVE completed. (continue=true)',
      'App close requested, tasks finished. Quitting...',
    ]);
    await vi.waitFor(() => expect(native.destroyed).toBe(true));
    expect(quit.quitting).toBe(true);
  });

  it('runs tasks of equal priority in registration order; with none it just closes', async () => {
    const order: string[] = [];
    for (const id of ['b', 'a', 'c']) quit.onAppQuit(id, async () => (order.push(id), true), 5);
    await close();
    expect(order).toEqual(['b', 'a', 'c']);
    const empty = new AppQuitService();
    expect(empty.tasks).toEqual([]);
  });

  it('keeps the window open after a failing task, runs the rest, and pauses 500 ms', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const ran: string[] = [];
    quit.onAppQuit('FIRST', async () => {
      throw new Error('disk gone');
    });
    quit.onAppQuit('SECOND', async () => (ran.push('SECOND'), true), 20);
    native.requestClose();
    await vi.advanceTimersByTimeAsync(499);
    expect(native.logged(2)).not.toContain('App close requested, tasks finished. Quitting...');
    await vi.advanceTimersByTimeAsync(1);
    expect(native.logged(2).at(-1)).toBe('App close requested, tasks finished. Quitting...');
    expect(native.logged(5)).toEqual(['Error while running task (FIRST) on application quit: Error: disk gone']);
    expect([ran, native.destroyed, quit.quitting]).toEqual([['SECOND'], false, false]);
  });

  // The halt holds only stops from its first moment; a close that a task keeps open gives the
  // app its requests back, here and on the native side, and one that goes through does not.
  it('halts before any task; a close kept open resumes and tells the native side, one that goes through does not', async () => {
    const seen: string[] = [];
    quit.onHalt(
      () => seen.push('halt'),
      () => seen.push('resume'),
    );
    let keep = true;
    quit.onAppQuit('MAYBE', async () => (seen.push('task'), !keep));
    await close();
    expect([seen, native.closesKeptOpen, native.destroyed]).toEqual([['halt', 'task', 'resume'], 1, false]);
    keep = false;
    await close();
    expect([seen.slice(3), native.closesKeptOpen, native.destroyed]).toEqual([['halt', 'task'], 1, true]);
  });

  it('stops at once on a false answer, without the pause, even after a failure', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const later = vi.fn(async () => true);
    quit.onAppQuit('FAILS', async () => Promise.reject('no'), 1);
    quit.onAppQuit('REFUSES', async () => false, 2);
    quit.onAppQuit('NEVER', later, 3);
    native.requestClose();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.logged(2).at(-1)).toBe('App close requested, tasks finished. Quitting...');
    expect([later.mock.calls.length, native.destroyed]).toEqual([0, false]);
  });

  it('leaves behind a task that has not ended after 5 s, with an Error line, and closes all the same', async () => {
    vi.useFakeTimers();
    const ran: string[] = [];
    quit.onAppQuit('HANGS', () => new Promise<boolean>(() => {}), 1);
    quit.onAppQuit('NEXT', async () => (ran.push('NEXT'), true), 2);
    native.requestClose();
    await vi.advanceTimersByTimeAsync(4999);
    expect([ran, native.destroyed]).toEqual([[], false]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(native.destroyed).toBe(true));
    expect(ran).toEqual(['NEXT']);
    expect(native.logged(5)).toEqual(['App quit task HANGS did not end within 5000 ms; the close goes on without it']);
  });

  it('halts before any task, at every request, and a halt that fails keeps neither the others nor the tasks back', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const journal: string[] = [];
    quit.onHalt(() => {
      throw new Error('gone');
    });
    quit.onHalt(() => void journal.push('halt'));
    quit.onAppQuit('HANGS', () => (journal.push('task'), new Promise<boolean>(() => {})), 1);
    native.requestClose();
    await vi.waitFor(() => expect(journal).toEqual(['halt', 'task']));
    expect(native.logged(5)).toEqual(['Could not halt at the close request: Error: gone']);
  });

  it('ignores a second request while the first one runs; a later request runs every task again', async () => {
    let finish!: (answer: boolean) => void;
    let runs = 0;
    quit.onAppQuit('SLOW', () => {
      runs++;
      return new Promise<boolean>((resolve) => (finish = resolve));
    });
    native.requestClose();
    await vi.waitFor(() => expect(runs).toBe(1));
    native.requestClose();
    await Promise.resolve();
    expect([runs, native.destroyed, quit.quitting]).toEqual([1, false, true]);
    finish(false);
    await vi.waitFor(() => expect(quit.quitting).toBe(false));
    native.requestClose();
    await vi.waitFor(() => expect(runs).toBe(2));
    finish(true);
    await vi.waitFor(() => expect(native.destroyed).toBe(true));
  });
});
