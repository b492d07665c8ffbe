// A simulated WalkingPad behind the fake native side: it answers the commands the WalkingPad
// device service calls and sends the events it follows, as the native module does. A frame
// command is written to the timeline once its frame is queued; it answers then, except a start,
// which answers once its frame was written to the pad ('SUPERSEDED' when it was dropped before,
// 'DEVICE_NOT_CONNECTED' when the link ended first). The native writer lets one frame out every
// 690 ms, and its queue keeps one frame of each kind (a newer one takes the older one's place),
// a new speed going ahead of all but a stop and a mode, a stop going first and dropping the
// starts, speeds and modes still waiting. The pad in Standby ignores starts and speeds, and a
// mode of Standby stops its belt; in Automatic it ignores speed frames; a speed frame below the
// minimum (the stop frame) stops the belt. A start counts down (Countdown states, which count as
// running) before the belt turns at the speed the pad remembers. A status goes out every 750 ms
// while the pad answers the status requests; after 3 s without one the native side clears the
// queue, writes the stop frame and takes the link down.
import type { WalkingPadMode, WalkingPadStatus } from '../bridge/models';
import { clamp } from '../lib/numbers';
import { type Answer, SILENCE_LIMIT_MS, SimulatedTreadmill } from './belt-simulator';
import type { Timeline, WriteKind } from './belt-timeline';
import { WALKING_PAD_STATUS } from './device-fixture';
import type { FakeNative } from './fake-native';

export const PAD_STATUS_MS = 750;
export const PAD_WRITER_PACE_MS = 690;
const PAD_RANGE = { min_speed: 0.5, max_speed: 6, min_step: 0.1 };

type Frame =
  | { kind: 'stop' }
  | { kind: 'start'; answer: Answer }
  | { kind: 'speed'; speed: number }
  | { kind: 'mode'; mode: WalkingPadMode };

export interface WalkingPadBehaviour {
  mode: 'Standby' | 'Manual';
  /** How long a start counts down before the belt turns (0: it runs at the next moment). */
  countdownMs: number;
}

const RUNNING = ['Running', 'Countdown4', 'Countdown3', 'Countdown2', 'Countdown1'];

export class SimulatedWalkingPad extends SimulatedTreadmill {
  private status: WalkingPadStatus;
  private readonly queue: Frame[] = [];
  /** The writer may let the next frame out from then on. */
  private nextSlot = 0;
  private writer: ReturnType<typeof setTimeout> | undefined;
  private countdown: ReturnType<typeof setTimeout> | undefined;
  /** What the last status sent showed of the belt, so the timeline notes only changes. */
  private lastShown = '';
  /** When the last status went out, or the link came up; the native silence watch goes by it. */
  private lastStatusAt = 0;
  private holding = false;
  private held: Array<() => void> = [];

  constructor(native: FakeNative, timeline: Timeline, { mode, countdownMs }: WalkingPadBehaviour) {
    super('WALKINGPAD', native, timeline, PAD_RANGE, PAD_STATUS_MS, countdownMs);
    this.status = { ...WALKING_PAD_STATUS, mode, belt_state: mode === 'Standby' ? 'Standby' : 'Stopped' };
    /** A frame command: without a link the native side refuses it; with one its frame is queued. */
    const frame = (text: string, kind: WriteKind, make: (answer: Answer) => Frame, value?: number) => {
      if (!this.connected) {
        this.refused(kind, text);
        return Promise.reject('DEVICE_NOT_CONNECTED');
      }
      this.written(kind, text, value);
      const answer = this.answer();
      const made = make(answer);
      this.enqueue(made);
      if (made.kind !== 'start') answer.resolve();
      return answer.promise;
    };
    native
      .on('walking_pad_connect', () => this.connect())
      .on('walking_pad_disconnect', () => this.disconnect())
      .on('walking_pad_is_connected', () => this.connected)
      .on('walking_pad_get_status', () => (this.connected ? this.status : null))
      .on('walking_pad_get_supported_speed_range', () => (this.connected ? this.range : null))
      .on('walking_pad_set_mode', ({ mode }) =>
        frame(`set_mode ${mode}`, 'mode', () => ({ kind: 'mode', mode: mode as WalkingPadMode })),
      )
      .on('walking_pad_start_belt', () => frame('start_belt', 'start', (answer) => ({ kind: 'start', answer })))
      .on('walking_pad_stop_belt', () => frame('stop_belt', 'stop', () => ({ kind: 'stop' })))
      .on('walking_pad_set_speed', ({ speed }) => {
        // As the native command: below the encoder's 0.1 km/h it is the stop frame, any other
        // speed is held to the range.
        const value = speed as number;
        if (!(value * 10 >= 1)) return frame(`set_speed ${value}`, 'stop', () => ({ kind: 'stop' }));
        const held = clamp(value, this.range.min_speed, this.range.max_speed);
        return frame(`set_speed ${value}`, 'speed', () => ({ kind: 'speed', speed: held }), value);
      });
  }

  get moving(): boolean {
    return RUNNING.includes(this.status.belt_state);
  }

  /**
   * The answers to the page from now on wait for `release` (a busy native side); the writer and
   * the pad go on as they would. The FTMS answers cannot be held so: its native side runs one
   * procedure at a time, each waiting for its answer.
   */
  hold(): void {
    this.holding = true;
  }

  /** Gives the page every held answer, and the next ones at once. */
  release(): void {
    this.holding = false;
    const held = this.held;
    this.held = [];
    for (const settle of held) settle();
  }

  get startWaiting(): boolean {
    return this.queue.some((frame) => frame.kind === 'start');
  }

  /** With a status: the remote's mode button puts the pad in Standby; without: its stop button. */
  stopAtConsole(withStatus: string | null): void {
    this.note(withStatus ? 'put in Standby at the remote' : 'stopped at the remote');
    if (withStatus) this.setMode('Standby');
    else this.halt('Stopped');
  }

  speedAtConsole(speed: number): void {
    if (this.status.belt_state !== 'Running') return;
    const held = clamp(speed, this.range.min_speed, this.range.max_speed);
    this.status = { ...this.status, speed: held, last_set_speed: held };
    this.note(`speed changed at the remote to ${held}`);
  }

  protected linkUp(): void {
    this.nextSlot = 0;
    this.lastShown = '';
    this.lastStatusAt = Date.now();
    this.emit('walking-pad-device-supported-speed-range-updated-event', this.range);
    this.emit('walking-pad-device-connection-status-updated-event', true);
    this.report();
  }

  protected linkDown(): void {
    this.clearQueue('DEVICE_NOT_CONNECTED');
    this.halt(this.status.mode === 'Standby' ? 'Standby' : 'Stopped');
    this.emit('walking-pad-device-supported-speed-range-updated-event', null);
    this.emit('walking-pad-status-updated-event', null);
    this.emit('walking-pad-device-connection-status-updated-event', false);
  }

  protected report(): void {
    if (this.silent) return;
    this.lastStatusAt = Date.now();
    this.rewatch();
    const running = this.status.belt_state === 'Running';
    const { speed } = this.status;
    this.status = {
      ...this.status,
      distance: this.status.distance + (running ? (speed * PAD_STATUS_MS) / 3_600_000 : 0),
      steps: this.status.steps + (running ? 1 : 0),
      running_time: this.status.running_time + (running ? 1 : 0),
    };
    const shown = `${this.status.mode}, ${this.status.belt_state}, speed ${speed}`;
    if (shown !== this.lastShown) this.note(`reports ${shown}`);
    this.timeline.reported(this.device, running ? speed : 0);
    this.lastShown = shown;
    this.emit('walking-pad-status-updated-event', this.status);
  }

  protected deliver(settle: () => void): void {
    if (this.holding) this.held.push(settle);
    else settle();
  }

  protected silenceDeadline(): number {
    return this.lastStatusAt + SILENCE_LIMIT_MS;
  }

  /** The native halt: the queue cleared, the stop frame written past it. */
  protected haltForSilence(): void {
    this.clearQueue('SUPERSEDED');
    this.written('stop', 'stop frame (silence watch)');
    this.act({ kind: 'stop' });
  }

  /** Empties the native queue; a start still waiting answers `code`. */
  private clearQueue(code: string): void {
    clearTimeout(this.writer);
    this.writer = undefined;
    for (const frame of this.queue.splice(0)) if (frame.kind === 'start') frame.answer.reject(code);
  }

  private enqueue(frame: Frame): void {
    // Every kind simulated here is one a stop drops.
    if (frame.kind === 'stop') {
      const dropped = this.queue.splice(0, this.queue.length, frame);
      if (dropped.length > 0) this.note(`drops ${dropped.map(describeFrame).join(', ')}`);
      for (const waiting of dropped) if (waiting.kind === 'start') waiting.answer.reject('SUPERSEDED');
    } else {
      const same = this.queue.findIndex((waiting) => waiting.kind === frame.kind);
      const replaced = same >= 0 ? this.queue[same] : undefined;
      if (replaced?.kind === 'start') {
        this.note('drops start: a newer one takes its place');
        replaced.answer.reject('SUPERSEDED');
      }
      if (same >= 0) this.queue[same] = frame;
      else if (frame.kind === 'speed') this.queue.splice(this.lastNeeded() + 1, 0, frame);
      else this.queue.push(frame);
    }
    if (this.writer === undefined)
      this.writer = setTimeout(() => this.writeNext(), Math.max(0, this.nextSlot - Date.now()));
  }

  /** A new speed goes ahead of every waiting frame but a stop and a mode, which the pad needs first. */
  private lastNeeded(): number {
    for (let i = this.queue.length - 1; i >= 0; i--) if (['stop', 'mode'].includes(this.queue[i].kind)) return i;
    return -1;
  }

  private writeNext(): void {
    this.writer = undefined;
    const frame = this.queue.shift();
    if (!frame) return;
    this.nextSlot = Date.now() + PAD_WRITER_PACE_MS;
    this.note(`receives ${describeFrame(frame)}`);
    this.act(frame);
    if (frame.kind === 'start') frame.answer.resolve();
    if (this.queue.length > 0) this.writer = setTimeout(() => this.writeNext(), PAD_WRITER_PACE_MS);
  }

  /** The pad receives one frame. */
  private act(frame: Frame): void {
    const { mode } = this.status;
    switch (frame.kind) {
      case 'mode':
        this.setMode(frame.mode);
        return;
      case 'stop':
        if (mode !== 'Standby') this.halt('Stopped');
        return;
      case 'speed':
        if (mode !== 'Manual') return;
        if (frame.speed < this.range.min_speed) {
          this.halt('Stopped');
          return;
        }
        this.status = {
          ...this.status,
          last_set_speed: frame.speed,
          speed: this.status.belt_state === 'Running' ? frame.speed : this.status.speed,
        };
        return;
      case 'start':
        this.start();
    }
  }

  private setMode(mode: WalkingPadMode): void {
    if (mode === this.status.mode) return;
    if (mode === 'Standby') this.halt('Standby');
    else if (this.status.belt_state === 'Standby') this.status = { ...this.status, belt_state: 'Stopped' };
    this.status = { ...this.status, mode };
  }

  private start(): void {
    if (this.status.mode !== 'Manual' || this.moving) return;
    const ramp = this.takeRamp();
    if (ramp === Infinity) {
      this.note('ignores the start');
      return;
    }
    this.status = { ...this.status, belt_state: 'Countdown3' };
    this.note('counting down');
    this.countdown = setTimeout(() => {
      this.countdown = undefined;
      this.status = { ...this.status, belt_state: 'Running', speed: this.status.last_set_speed };
      this.note(`belt running at ${this.status.speed}`);
    }, ramp);
  }

  private halt(state: 'Stopped' | 'Standby'): void {
    clearTimeout(this.countdown);
    this.countdown = undefined;
    const wasMoving = this.moving;
    this.status = { ...this.status, belt_state: state, speed: 0 };
    if (wasMoving) this.note('belt standing');
  }
}

function describeFrame(frame: Frame): string {
  return frame.kind === 'speed' ? `speed ${frame.speed}` : frame.kind === 'mode' ? `mode ${frame.mode}` : frame.kind;
}
