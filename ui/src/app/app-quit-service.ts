// The quit tasks: when the main window is asked to close, the halt runs first (the belt stops,
// the game gets its zero pair, and only stops are taken from then on), then the registered tasks
// one after the other in ascending priority; any of them can keep the window open, which ends the
// way out here and on the native side.
import { type CloseRequest, currentWindow } from '../bridge/shell';
import { logDebug, logError } from '../bridge/log';
import { errorText } from '../lib/errors';
import type { QuitHooks, QuitTask } from '../lib/quit-hooks';
import { sleep, withTimeout } from '../lib/time';

/** How long a run that had a failing task waits before it returns. */
export const FAILED_TASK_PAUSE_MS = 500;
/** A task that has not ended after this long is left behind, and the close goes on. */
export const QUIT_TASK_LIMIT_MS = 5000;

const TIMED_OUT = Symbol('timed out');

export class AppQuitService implements QuitHooks {
  private readonly registry: QuitTask[] = [];
  private readonly halts: Array<() => void> = [];
  private readonly resumes: Array<() => void> = [];
  private running = false;
  private quittingNow = false;

  /** The registered tasks in order of registration. */
  get tasks(): readonly QuitTask[] {
    return this.registry;
  }

  /** True while a close request is being handled or once one went through. */
  get quitting(): boolean {
    return this.quittingNow;
  }

  /** Registers a task; a second registration under the same id changes nothing. */
  onAppQuit(id: string, task: QuitTask['task'], priority = 10): void {
    if (this.registry.some((t) => t.id === id)) return;
    this.registry.push({ id, task, priority });
  }

  /**
   * Registers a halt: it runs at every close request before any quit task, so a task that hangs
   * (a write to a stalled folder) never keeps the belt running. It must not wait for anything.
   * `resume` runs when a quit task kept the window open, so the app takes requests again.
   */
  onHalt(halt: () => void, resume?: () => void): void {
    this.halts.push(halt);
    if (resume) this.resumes.push(resume);
  }

  /** Hooks the close request of the window this page runs in. */
  async init(): Promise<void> {
    await currentWindow().onCloseRequested((request) => this.handleCloseRequest(request));
  }

  private async handleCloseRequest(request: CloseRequest): Promise<void> {
    // The tasks of two requests must not run side by side (the statistics would be folded
    // into the totals twice): a request during a run is ignored.
    if (this.running) {
      request.preventDefault();
      return;
    }
    this.running = true;
    this.quittingNow = true;
    let cancelled = false;
    const tracked: CloseRequest = {
      preventDefault: () => {
        cancelled = true;
        request.preventDefault();
      },
    };
    this.halt();
    try {
      await logDebug(`App close requested, running (${this.registry.length}) task(s)...`);
      await this.runTasks(tracked);
      await logDebug('App close requested, tasks finished. Quitting...');
    } finally {
      this.running = false;
      if (cancelled) {
        this.quittingNow = false;
        await this.resume();
      }
    }
  }

  /** The close was kept open: the halts' own way out ends here, then the native side's. */
  private async resume(): Promise<void> {
    for (const resume of this.resumes) {
      try {
        resume();
      } catch (error) {
        void logError(`Could not take requests again after the close was kept open: ${error}`);
      }
    }
    try {
      await currentWindow().closeKeptOpen();
    } catch (error) {
      await logError(`Could not end the way out of the kept-open close: ${errorText(error)}`);
    }
  }

  /** Every halt, each on its own: one that fails is logged and the others still run. */
  private halt(): void {
    for (const halt of this.halts) {
      try {
        halt();
      } catch (error) {
        void logError(`Could not halt at the close request: ${error}`);
      }
    }
  }

  /** Runs every task for one close request. */
  async runTasks(request: CloseRequest): Promise<void> {
    const ordered = [...this.registry].sort((a, b) => a.priority - b.priority);
    let failed = false;
    for (const entry of ordered) {
      let answer: boolean | undefined | void;
      try {
        await logDebug(`Running app quit task ${entry.id}`);
        const outcome: Awaited<ReturnType<QuitTask['task']>> | typeof TIMED_OUT = await withTimeout(
          entry.task(),
          QUIT_TASK_LIMIT_MS,
          TIMED_OUT,
        ).catch((error: unknown) => {
          if (error === TIMED_OUT) return TIMED_OUT;
          throw error;
        });
        if (outcome === TIMED_OUT) {
          // A task that hangs (a write that never answers) must not keep the window open for good.
          await logError(
            `App quit task ${entry.id} did not end within ${QUIT_TASK_LIMIT_MS} ms; the close goes on without it`,
          );
          continue;
        }
        answer = outcome as Awaited<ReturnType<QuitTask['task']>>;
        await logDebug(`App quit task ${entry.id} completed. (continue=${answer})`);
      } catch (error) {
        console.error('quit task failed:', entry, error);
        request.preventDefault();
        await logError(`Error while running task (${entry.id}) on application quit: ${error}`);
        failed = true;
        continue;
      }
      if (!answer) {
        request.preventDefault();
        return;
      }
    }
    if (failed) await sleep(FAILED_TASK_PAUSE_MS);
  }
}
