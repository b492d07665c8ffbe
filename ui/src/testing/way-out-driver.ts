// The main window's ways out on the fake native side, as a test drives them: a close request (the
// page runs its halt and quit tasks, and ends it by keeping the window open or by destroying the
// window: the exit), and the page lost with its web process and loaded again. The native side's
// holds follow them as its shell keeps them: a close request holds until the page asked to close
// keeps the window open, a lost page until a page has loaded again (which ends a close of the
// lost page too), an exit for good. While any holds, the device commands that are not a stop
// answer 'STOPS_ONLY' without reaching a treadmill, and each is noted in the timeline.
//
// At a lost page the native side halts: the FTMS control point's Stop (it drops what waits and
// goes next), the WalkingPad's stop frame past its queue, and one zero pair to the game. Its halt
// at a close request is left out: there the page's own halt is checked.
import type { SimulatedTreadmill } from './belt-simulator';
import type { Device, Timeline, WriteKind } from './belt-timeline';
import type { FakeNative } from './fake-native';
import { PageLives } from './page-lives';
import { SimulatedWalkingPad } from './simulated-walking-pad';

/** The simulated WalkingPad with the native halt of a way out. */
export class HaltingWalkingPad extends SimulatedWalkingPad {
  /** The queue cleared and the stop frame written past it, as the silence watch's halt does. */
  haltForWayOut(): void {
    if (this.connected) this.haltForSilence();
  }
}

export interface HaltedTreadmills {
  FTMS: SimulatedTreadmill;
  WALKINGPAD: HaltingWalkingPad;
}

/** The device commands that could move a belt, or change what the treadmill does, and what they are. */
const HELD_BACK: Record<string, { device: Device; kind: WriteKind }> = {
  ftms_send_start: { device: 'FTMS', kind: 'start' },
  ftms_send_set_target_speed: { device: 'FTMS', kind: 'speed' },
  ftms_send_reset: { device: 'FTMS', kind: 'reset' },
  // A pause is no Stop op.
  ftms_send_pause: { device: 'FTMS', kind: 'stop' },
  walking_pad_start_belt: { device: 'WALKINGPAD', kind: 'start' },
  walking_pad_set_mode: { device: 'WALKINGPAD', kind: 'mode' },
  walking_pad_set_speed: { device: 'WALKINGPAD', kind: 'speed' },
};

export class WaysOut {
  readonly lives: PageLives;
  /** The page asked to close, while its close is under way. */
  private closingPage: number | undefined;
  private pageLost = false;
  private exited = false;

  constructor(
    private readonly native: FakeNative,
    private readonly timeline: Timeline,
    private readonly treadmills: HaltedTreadmills,
  ) {
    this.lives = new PageLives((cmd, args) => this.refused(cmd, args));
    native
      .on('plugin:window|close_kept_open', () => {
        // Only the page asked to close can end its close.
        if (this.closingPage === undefined || this.closingPage !== this.lives.page) return null;
        this.closingPage = undefined;
        native.closesKeptOpen++;
        this.note('the page kept the window open');
        return null;
      })
      .on('plugin:window|destroy', () => {
        native.destroyed = true;
        this.exited = true;
        this.note('the window is destroyed: the app exits');
        return null;
      });
  }

  /** Only stops reach a treadmill. */
  get stopsOnly(): boolean {
    return this.closingPage !== undefined || this.pageLost || this.exited;
  }

  /** A page is there to be asked to close, or to be lost. */
  get pageShown(): boolean {
    return !this.exited && this.lives.page !== undefined;
  }

  /** The window's close button: the way out begins, then the page hears of the request. */
  requestClose(): void {
    if (!this.pageShown) return;
    this.closingPage = this.lives.page;
    this.note('close request of the main window');
    this.native.requestClose();
  }

  /** The page's web process dies: the native side halts, and nothing of the page runs on. */
  losePage(): void {
    if (!this.pageShown) return;
    this.pageLost = true;
    this.note('the page is lost', true);
    this.lives.lose();
    this.lives.asNative(() => {
      if (this.treadmills.FTMS.connected) window.__QUELMO_IPC__!.invoke('ftms_send_stop').catch(() => undefined);
      this.treadmills.WALKINGPAD.haltForWayOut();
    });
    this.timeline.push({ what: 'game', speed: 0, driver: null });
  }

  /** A page has begun to load: the holds of the lost page end, and its code runs from now on. */
  loadPage(): void {
    if (!this.pageLost) return;
    this.pageLost = false;
    const page = this.lives.load();
    if (this.closingPage !== undefined && this.closingPage < page) this.closingPage = undefined;
    this.note('a new page has loaded');
  }

  private note(text: string, pageLost?: boolean): void {
    this.timeline.push({ what: 'way out', text, stopsOnly: this.stopsOnly, ...(pageLost ? { pageLost } : {}) });
  }

  /** The native side's answer to a command it does not let through; undefined lets it through. */
  private refused(cmd: string, args: Record<string, unknown>): string | undefined {
    const held = HELD_BACK[cmd];
    if (!held || !this.stopsOnly) return undefined;
    const speed = typeof args.speed === 'number' ? args.speed : undefined;
    // Below the encoder's 0.1 km/h a pad's speed is its stop frame.
    if (cmd === 'walking_pad_set_speed' && !((speed ?? 0) * 10 >= 1)) return undefined;
    const argument = speed ?? args.mode;
    this.timeline.push({
      what: 'refused',
      device: held.device,
      kind: held.kind,
      text: `${cmd.replace(/^(ftms|walking_pad)_/, '')}${argument !== undefined ? ` ${argument}` : ''}`,
      value: speed,
      stopsOnly: true,
    });
    return 'STOPS_ONLY';
  }
}
