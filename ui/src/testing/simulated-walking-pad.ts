// A simulated WalkingPad behind the fake native side: it answers the commands the WalkingPad
// device service calls and sends the events it follows, as the native module does. A frame
// command is written to the timeline once its frame is queued, and answers then, a start too
// ('DEVICE_NOT_CONNECTED' without a link). The native writer lets one frame out every 690 ms;
// in its queue a new frame of a kind still waiting takes that one's place, a stop drops every
// frame waiting and goes first, and any other frame goes to the back: a speed never passes a
// waiting start or mode. Each start queued gets an ordinal, and the writer notes the latest one
// it wrote.
//
// The native status poll writes a status request every 750 ms (the first as the link comes up);
// the pad answers each one `answerMs` later, in order, with its state as it is when it answers.
// A pad whose answers come in bunches answers 0.3 to 2.5 s late, never before the answer to the
// request before: after a late one, those behind it come with it, all showing the same belt.
// Each status carries `asked_after_start` as the native side tags it: it takes the status for
// the answer to the oldest request still unanswered (one unanswered for 3 s is given up), and
// the tag says that request went out after the latest start queued had been written. A pad
// that falls silent answers nothing. At a poll that finds nothing heard for 3 s since the later
// of the link's start and the last status, the native side clears the queue, writes the stop
// frame and takes the link down.
//
// The pad in Standby ignores starts and speeds, and a mode of Standby stops its belt; a speed
// frame below the minimum (the stop frame) stops the belt. A pad that ignores speeds keeps its
// belt as it is. The remote's mode button trades Manual and Automatic, where the pad ignores
// starts and speeds. Its stop button may let the belt spin down at a given rate, the status
// showing it Running at its falling speed until it stands; during the spin-down the pad ignores
// starts and speeds (a speed is remembered), unless it runs on at them (`runsOnAt`). A start frame is taken
// `startDelayMs` after it arrives, the pad showing its belt as it was meanwhile; a stop frame,
// Standby or a stop at the remote before then cancels it, and so does the end of the link. One
// start at a time: a start frame while one waits, counts down or runs changes nothing. A start
// taken counts down (Countdown states, which count as running) before the belt turns at the
// speed the pad remembers.
import type { WalkingPadMode, WalkingPadStatus } from '../bridge/models';
import { clamp, roundHalfUp } from '../lib/numbers';
import { SILENCE_LIMIT_MS, SimulatedTreadmill } from './belt-simulator';
import type { Timeline, WriteKind } from './belt-timeline';
import { WALKING_PAD_STATUS } from './device-fixture';
import type { FakeNative } from './fake-native';

export const PAD_STATUS_MS = 750;
export const PAD_WRITER_PACE_MS = 690;
const PAD_RANGE = { min_speed: 0.5, max_speed: 6, min_step: 0.1 };

/** `queued`: the index of the timeline's write entry that queued the frame. */
type Frame = { queued: number } & (
  | { kind: 'stop' }
  | { kind: 'start'; ordinal: number }
  | { kind: 'speed'; speed: number }
  | { kind: 'mode'; mode: WalkingPadMode }
);

export interface WalkingPadBehaviour {
  mode: 'Standby' | 'Manual';
  /** How long a start counts down before the belt turns (0: it runs at the next moment). */
  countdownMs: number;
  /** How long after a status request the pad answers it (0: at once). */
  answerMs: number;
  /** The answers come 0.3 to 2.5 s late, in bunches (`answerMs` is then not used). */
  answersBunch?: boolean;
  /** How long after a start frame arrives the pad takes it (0: at once). */
  startDelayMs: number;
  /**
   * What runs a belt spinning down from the stop button on: a speed frame (at its speed), a
   * start frame (at the speed the pad remembers); absent: neither.
   */
  runsOnAt?: ReadonlyArray<'speed' | 'start'>;
}

/** A belt spinning down from the stop button: from `from` km/h at `since`, at `kmhPerS`. */
interface SpinDown {
  from: number;
  since: number;
  kmhPerS: number;
  ends: ReturnType<typeof setTimeout>;
}

/** A status request the native poll wrote: when, and the latest start written by then. */
interface Asked {
  at: number;
  startWritten: number;
}

const RUNNING = ['Running', 'Countdown4', 'Countdown3', 'Countdown2', 'Countdown1'];
/** How late a pad whose answers bunch answers its requests, in turn: a late one holds back the next. */
const BUNCHED_ANSWERS_MS = [300, 2500, 300, 300, 1500, 300, 700, 2000, 300];

export class SimulatedWalkingPad extends SimulatedTreadmill {
  private status: WalkingPadStatus;
  private readonly queue: Frame[] = [];
  /** The writer may let the next frame out from then on. */
  private nextSlot = 0;
  private writer: ReturnType<typeof setTimeout> | undefined;
  /** A start frame the pad has not taken yet, and its countdown. */
  private startDue: ReturnType<typeof setTimeout> | undefined;
  private countdown: ReturnType<typeof setTimeout> | undefined;
  /** The answers the pad still owes. */
  private readonly answers = new Set<ReturnType<typeof setTimeout>>();
  /** What the last status sent showed of the belt, so the timeline notes only changes. */
  private lastShown = '';
  // What the native side keeps for the connection: the start ordinals, the requests not yet
  // answered, and when the link came up and the last status arrived (the poll's silence watch).
  private startsQueued = 0;
  private startWritten = 0;
  private asked: Asked[] = [];
  private linkUpAt = 0;
  private lastStatusAt = 0;
  private holding = false;
  private held: Array<() => void> = [];
  private spinDown: SpinDown | undefined;
  /** Requests answered since the link came up, and when the last answer is due (answers keep their order). */
  private answered = 0;
  private lastAnswerDue = 0;
  /** The pad keeps its belt as it is, whatever speed it is sent. */
  private speedsIgnored = false;

  constructor(
    native: FakeNative,
    timeline: Timeline,
    private readonly behaviour: WalkingPadBehaviour,
  ) {
    super('WALKINGPAD', native, timeline, PAD_RANGE, PAD_STATUS_MS, behaviour.countdownMs);
    const { mode } = behaviour;
    this.status = { ...WALKING_PAD_STATUS, mode, belt_state: mode === 'Standby' ? 'Standby' : 'Stopped' };
    /** A frame command: without a link the native side refuses it; with one its frame is queued. */
    const frame = (text: string, kind: WriteKind, make: (queued: number) => Frame, value?: number) => {
      if (!this.connected && kind === 'stop') {
        this.keepStop(text);
        return Promise.resolve(null);
      }
      if (!this.connected) {
        this.refused(kind, text);
        return Promise.reject('DEVICE_NOT_CONNECTED');
      }
      this.written(kind, text, value);
      this.enqueue(make(this.timeline.entries.length - 1));
      const answer = this.answer();
      answer.resolve();
      return answer.promise;
    };
    native
      .on('walking_pad_connect', () => this.connect())
      .on('walking_pad_disconnect', () => this.disconnect())
      .on('walking_pad_is_connected', () => this.connected)
      .on('walking_pad_get_status', () => (this.connected ? this.status : null))
      .on('walking_pad_get_supported_speed_range', () => (this.connected ? this.range : null))
      .on('walking_pad_set_mode', ({ mode }) =>
        frame(`set_mode ${mode}`, 'mode', (queued) => ({ kind: 'mode', mode: mode as WalkingPadMode, queued })),
      )
      .on('walking_pad_start_belt', () =>
        frame('start_belt', 'start', (queued) => ({ kind: 'start', ordinal: ++this.startsQueued, queued })),
      )
      .on('walking_pad_stop_belt', () => frame('stop_belt', 'stop', (queued) => ({ kind: 'stop', queued })))
      .on('walking_pad_set_speed', ({ speed }) => {
        // As the native command: below the encoder's 0.1 km/h it is the stop frame, any other
        // speed is held to the range.
        const value = speed as number;
        if (!(value * 10 >= 1)) return frame(`set_speed ${value}`, 'stop', (queued) => ({ kind: 'stop', queued }));
        const held = clamp(value, this.range.min_speed, this.range.max_speed);
        return frame(`set_speed ${value}`, 'speed', (queued) => ({ kind: 'speed', speed: held, queued }), value);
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
    if (this.holding) return;
    this.holding = true;
    this.note('the native side holds its answers', 'holds answers');
  }

  /** Gives the page every held answer, and the next ones at once. */
  release(): void {
    if (!this.holding) return;
    this.holding = false;
    this.note('the native side answers again', 'answers again');
    const held = this.held;
    this.held = [];
    for (const settle of held) settle();
  }

  /** A start frame waits in the queue, or at the pad, which has not taken it yet. */
  get startWaiting(): boolean {
    return this.startDue !== undefined || this.queue.some((frame) => frame.kind === 'start');
  }

  /**
   * With a status: the remote's mode button puts the pad in Standby; without: its stop button,
   * which stands the belt at once or lets it spin down at `spinDownKmhPerS`.
   */
  stopAtConsole(withStatus: string | null, spinDownKmhPerS?: number): void {
    this.note(withStatus ? 'put in Standby at the remote' : 'stopped at the remote', 'console stop');
    if (withStatus) this.setMode('Standby');
    else if (spinDownKmhPerS !== undefined && this.status.belt_state === 'Running') this.spinDownAt(spinDownKmhPerS);
    else this.halt('Stopped');
  }

  /** The remote's mode button: Manual and Automatic trade places; the belt goes on as it was. */
  modeButton(): void {
    const { mode } = this.status;
    if (mode === 'Standby') return;
    const next = mode === 'Manual' ? 'Automatic' : 'Manual';
    this.status = { ...this.status, mode: next };
    this.note(`mode button: ${next}`);
  }

  /** From now on the pad ignores every speed frame, or takes them again. */
  ignoreSpeeds(ignored = true): void {
    this.speedsIgnored = ignored;
    this.note(ignored ? 'ignores speeds' : 'takes speeds');
  }

  speedAtConsole(speed: number): void {
    if (this.status.belt_state !== 'Running' || this.spinDown) return;
    const held = clamp(speed, this.range.min_speed, this.range.max_speed);
    this.status = { ...this.status, speed: held, last_set_speed: held };
    this.noteSpeedChanged(`speed changed at the remote to ${held}`);
  }

  protected linkUp(): void {
    this.nextSlot = 0;
    this.lastShown = '';
    this.startsQueued = 0;
    this.startWritten = 0;
    this.asked = [];
    this.linkUpAt = Date.now();
    this.lastStatusAt = 0;
    this.answered = 0;
    this.lastAnswerDue = 0;
    // The native set-up queues a stop kept for it before anything else: the writer's first frame.
    if (this.takeKeptStop()) {
      this.written('stop', "stop frame (kept for the link's return)");
      this.enqueue({ kind: 'stop', queued: this.timeline.entries.length - 1 });
    }
    this.emit('walking-pad-device-supported-speed-range-updated-event', this.range);
    this.emit('walking-pad-device-connection-status-updated-event', true);
    this.report();
  }

  protected linkDown(): void {
    // A stop still waiting when the link goes is kept for its return, as one asked without a link.
    if (this.queue.some((frame) => frame.kind === 'stop')) this.stopKept = true;
    this.clearQueue('link ended');
    for (const answer of this.answers) clearTimeout(answer);
    this.answers.clear();
    this.halt(this.status.mode === 'Standby' ? 'Standby' : 'Stopped');
    this.emit('walking-pad-device-supported-speed-range-updated-event', null);
    this.emit('walking-pad-status-updated-event', null);
    this.emit('walking-pad-device-connection-status-updated-event', false);
  }

  /** One round of the native status poll: its silence watch, then a status request. */
  protected report(): void {
    const heard = Math.max(this.linkUpAt, this.lastStatusAt);
    if (Date.now() - heard >= SILENCE_LIMIT_MS) {
      this.lostToSilence(SILENCE_LIMIT_MS);
      return;
    }
    const asked: Asked = { at: Date.now(), startWritten: this.startWritten };
    this.asked.push(asked);
    const late = this.behaviour.answersBunch
      ? BUNCHED_ANSWERS_MS[this.answered++ % BUNCHED_ANSWERS_MS.length]
      : this.behaviour.answerMs;
    const due = Math.max(asked.at + late, this.lastAnswerDue);
    this.lastAnswerDue = due;
    if (due === asked.at) {
      this.answerStatus(asked.at);
      return;
    }
    const answer = setTimeout(() => {
      this.answers.delete(answer);
      this.answerStatus(asked.at);
    }, due - asked.at);
    this.answers.add(answer);
  }

  protected deliver(settle: () => void): void {
    if (this.holding) this.held.push(settle);
    else settle();
  }

  /** The poll watches by itself, at each round. */
  protected silenceDeadline(): undefined {
    return undefined;
  }

  /** The native halt: the queue cleared, the stop frame written past it. */
  protected haltForSilence(): void {
    this.clearQueue('the halt');
    this.written('stop', 'stop frame (silence watch)');
    this.act({ kind: 'stop', queued: this.timeline.entries.length - 1 });
  }

  /**
   * The pad answers the request it got at `askedAt` with its state now; the native side tags the
   * status by the oldest request it has not seen answered.
   */
  private answerStatus(askedAt: number): void {
    if (this.silent) return;
    const now = Date.now();
    this.lastStatusAt = now;
    while (this.asked.length > 0 && now - this.asked[0].at >= SILENCE_LIMIT_MS) this.asked.shift();
    const paired = this.asked.shift();
    const written = paired?.startWritten ?? this.startWritten;
    this.settleSpinDown();
    const running = this.status.belt_state === 'Running';
    const { speed } = this.status;
    this.status = {
      ...this.status,
      distance: this.status.distance + (running ? (speed * PAD_STATUS_MS) / 3_600_000 : 0),
      steps: this.status.steps + (running ? 1 : 0),
      running_time: this.status.running_time + (running ? 1 : 0),
      asked_after_start: this.startsQueued !== 0 && written >= this.startsQueued,
    };
    const shown = `${this.status.mode}, ${this.status.belt_state}, speed ${speed}`;
    const late = now - askedAt >= 100 ? ` (asked at ${this.timeline.time(askedAt)})` : '';
    if (shown !== this.lastShown) this.note(`reports ${shown}${late}`);
    this.timeline.reported(this.device, running ? speed : 0, this.moving, askedAt, paired?.at ?? now);
    this.lastShown = shown;
    this.emit('walking-pad-status-updated-event', this.status);
  }

  /** Empties the native queue, each frame dropped by `cause`. */
  private clearQueue(cause: string): void {
    clearTimeout(this.writer);
    this.writer = undefined;
    for (const frame of this.queue.splice(0)) this.dropped(frame, cause);
  }

  private dropped(frame: Frame, cause: string): void {
    this.timeline.push({
      what: 'frame',
      device: this.device,
      kind: frame.kind,
      fate: 'dropped',
      queued: frame.queued,
      text: `${describeFrame(frame)}: ${cause}`,
    });
  }

  private enqueue(frame: Frame): void {
    if (frame.kind === 'stop') {
      // Every kind simulated here is one a stop drops.
      for (const waiting of this.queue.splice(0)) this.dropped(waiting, 'a stop goes first');
      this.queue.push(frame);
    } else {
      const same = this.queue.findIndex((waiting) => waiting.kind === frame.kind);
      if (same >= 0) {
        this.dropped(this.queue[same], 'a newer one takes its place');
        this.queue[same] = frame;
      } else {
        this.queue.push(frame);
      }
    }
    if (this.writer === undefined)
      this.writer = setTimeout(() => this.writeNext(), Math.max(0, this.nextSlot - Date.now()));
  }

  private writeNext(): void {
    this.writer = undefined;
    const frame = this.queue.shift();
    if (!frame) return;
    this.nextSlot = Date.now() + PAD_WRITER_PACE_MS;
    this.timeline.push({
      what: 'frame',
      device: this.device,
      kind: frame.kind,
      fate: 'written',
      queued: frame.queued,
      text: describeFrame(frame),
    });
    if (frame.kind === 'start') this.startWritten = Math.max(this.startWritten, frame.ordinal);
    this.act(frame);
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
        if (mode !== 'Manual' || this.speedsIgnored) return;
        if (frame.speed < this.range.min_speed) {
          this.halt('Stopped');
          return;
        }
        if (this.spinDown) {
          this.status = { ...this.status, last_set_speed: frame.speed };
          if (this.behaviour.runsOnAt?.includes('speed')) this.runOn(frame.speed);
          return;
        }
        this.status = {
          ...this.status,
          last_set_speed: frame.speed,
          speed: this.status.belt_state === 'Running' ? frame.speed : this.status.speed,
        };
        return;
      case 'start':
        this.startFrame();
    }
  }

  private setMode(mode: WalkingPadMode): void {
    if (mode === this.status.mode) return;
    if (mode === 'Standby') this.halt('Standby');
    else if (this.status.belt_state === 'Standby') this.status = { ...this.status, belt_state: 'Stopped' };
    this.status = { ...this.status, mode };
  }

  /** One start at a time: taken after the pad's delay, showing the belt as it was meanwhile. */
  private startFrame(): void {
    if (this.status.mode !== 'Manual') return;
    if (this.spinDown) {
      if (this.behaviour.runsOnAt?.includes('start')) this.runOn(this.status.last_set_speed);
      return;
    }
    if (this.moving || this.startDue !== undefined) return;
    const { startDelayMs } = this.behaviour;
    if (startDelayMs === 0) {
      this.takeStart();
      return;
    }
    this.note(`takes the start in ${startDelayMs} ms`);
    this.startDue = setTimeout(() => {
      this.startDue = undefined;
      this.takeStart();
    }, startDelayMs);
  }

  private takeStart(): void {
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

  /** The stop button lets the running belt spin down to a stand at `kmhPerS`. */
  private spinDownAt(kmhPerS: number): void {
    // A second press while the belt spins down changes nothing.
    if (this.spinDown) return;
    const from = this.status.speed;
    const ends = setTimeout(() => this.halt('Stopped'), Math.ceil((from / kmhPerS) * 1000));
    this.spinDown = { from, since: Date.now(), kmhPerS, ends };
    this.note(`belt spins down at ${kmhPerS} km/h per s`);
  }

  /** Brings the speed of a belt spinning down up to now; it shows Running until it stands. */
  private settleSpinDown(): void {
    const spin = this.spinDown;
    if (!spin) return;
    const speed = spin.from - (spin.kmhPerS * (Date.now() - spin.since)) / 1000;
    this.status = { ...this.status, speed: Math.max(0.1, roundHalfUp(speed, 1)) };
  }

  /** The belt spinning down runs on at `speed`. */
  private runOn(speed: number): void {
    this.endSpinDown();
    this.status = { ...this.status, belt_state: 'Running', speed };
    this.note(`belt runs on at ${speed}`);
  }

  private endSpinDown(): void {
    clearTimeout(this.spinDown?.ends);
    this.spinDown = undefined;
  }

  /** The belt stands at once; a start not taken yet or counting down ends. */
  private halt(state: 'Stopped' | 'Standby'): void {
    this.endSpinDown();
    if (this.startDue !== undefined) this.note('drops the start it had not taken yet');
    clearTimeout(this.startDue);
    this.startDue = undefined;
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
