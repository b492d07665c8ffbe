// A simulated FTMS treadmill behind the fake native side: it answers the commands the FTMS
// device service calls and sends the events it follows, as the native module does.
//
// Each control-point command is a procedure, run one at a time: Request Control, then the op,
// each a write the treadmill responds to after `answerMs` and answers (an indication) a few ms
// later; the treadmill carries the op out when its write arrives, and the command answers the
// page after the op's answer. At most one speed waits: a newer one takes its place. A stop drops
// whatever waits and goes next; a procedure that has written only its Request Control when a
// stop comes does not write its op; one further along completes first. Dropped commands answer
// 'SUPERSEDED'.
//
// The treadmill remembers the last target speed it took and starts at it; with none taken since
// its last reset it starts at its own start speed. It takes speeds, refuses them while its belt
// stands, refuses every one ('CONTROL_POINT_REJECTED'), or answers every one and keeps its belt
// as it is. A start counts down before the belt
// turns (0 speed reported meanwhile); it answers the app's stop with a "stopped or paused by the
// user" status when `stopStatus` says so. A higher speed is reached at once; a lower one, and a
// stop, at `slowdownKmhPerS` when that is set (the belt spinning down shows its falling speed,
// takes no new speed but a start runs it on), else at once; a stop at the console may spin the
// belt down at a rate of its own. Treadmill Data arrives every
// `reportEveryMs` while connected and not silent, or only while the belt turns
// (`dataOnlyMoving`: no final 0); only a changed one goes on to the page (the first one after a
// connect always). Machine statuses go out at once, also while silent. The native connect
// resets the treadmill.
//
// The native silence watch notes the arrival of every Treadmill Data value, the unchanged ones
// too. It arms only on data that shows the belt moving while a start of the app's is in force
// (written, and no stop, pause or reset written and no stopping status since): a start alone
// arms nothing, nor does the spin-down after a stop. Armed, it takes the treadmill for lost when
// no data came for its limit since the later of the last arrival and its arming: three of the
// longest recent gaps between arrivals (rounded down to 0.1 s; a gap above 10 s is no interval),
// at least 3 s and at most 10 s, 10 s while no gap is known. It then sends the page nothing more
// of the connection, stops the belt and takes the link down.
import type { FTMSMachineStatusType, FTMSTreadmillState } from '../bridge/models';
import { clamp, roundHalfUp } from '../lib/numbers';
import { type Answer, SILENCE_LIMIT_MS, SimulatedTreadmill } from './belt-simulator';
import type { Timeline, WriteKind } from './belt-timeline';
import { FTMS_STATE } from './device-fixture';
import type { FakeNative } from './fake-native';

export const FTMS_REPORT_MS = 1000;
const FTMS_RANGE = { min_speed: 0.8, max_speed: 8, min_step: 0.1 };
const STATE_EVENT = 'ftms-device-state-updated-event';
/** The treadmill's answer to a write follows its response by this long. */
const INDICATION_AFTER_MS = 5;
/** The native silence limit is at most this, and this while no report interval is known. */
const SILENCE_CEILING_MS = 10_000;
/** How many of the latest gaps between arrivals the native watch keeps. */
const GAPS_KEPT = 8;
/** The native watch rounds a report interval down to this. */
const INTERVAL_GRAIN_MS = 100;
/** The statuses that end the app's start for the native watch. */
const STOPPING: readonly FTMSMachineStatusType[] = [
  'Reset',
  'StoppedOrPausedByUser',
  'StoppedBySafetyKey',
  'SpinDownStatus',
  'ControlPermissionLost',
];

export type SpeedRule =
  'takes speeds' | 'refuses speeds while standing' | 'refuses every speed' | 'ignores every speed';

export interface FtmsBehaviour {
  /** How long the treadmill takes to respond to a write (0: at once). */
  answerMs: number;
  speeds: SpeedRule;
  /** Where a start runs with no target taken since the last reset: the range minimum or a speed. */
  ownStartSpeed: number | 'minimum';
  /** How often Treadmill Data arrives. */
  reportEveryMs: number;
  /** How fast the belt comes down to a lower speed or to a stop (km/h per s); 0: at once. */
  slowdownKmhPerS: number;
  /** Treadmill Data only while the belt turns: a standing belt sends none, not even a last 0. */
  dataOnlyMoving: boolean;
  /** The treadmill answers the app's stop and pause with a "stopped or paused by the user" status. */
  stopStatus: boolean;
}

export const USUAL_FTMS: FtmsBehaviour = {
  answerMs: 0,
  speeds: 'takes speeds',
  ownStartSpeed: 'minimum',
  reportEveryMs: FTMS_REPORT_MS,
  slowdownKmhPerS: 0,
  dataOnlyMoving: false,
  stopStatus: false,
};

type Belt = 'standing' | 'starting' | 'running';

interface Procedure {
  kind: WriteKind;
  text: string;
  value?: number;
  /** Carries the op out at the treadmill; false: the treadmill refuses it. */
  act: () => boolean;
  answer: Answer;
  called: { index: number; at: number };
  opWritten: boolean;
}

export class SimulatedFtms extends SimulatedTreadmill {
  private belt: Belt = 'standing';
  /** The belt's speed; while it comes down, as of `slowSince`. */
  private speed = 0;
  /** The lower speed the belt is coming down to, from `speed` at `slowSince`; undefined: none. */
  private slowTo: number | undefined;
  private slowSince = 0;
  private slowRate = 0;
  private slowing: ReturnType<typeof setTimeout> | undefined;
  /** The belt spins down to a stop: it takes no speed, and a start runs it on. */
  private stopping = false;
  /** The target speed the treadmill last took; 0: none since its last reset. */
  private remembered = 0;
  private ramp: ReturnType<typeof setTimeout> | undefined;
  /** What the treadmill reports; speed and counters follow the belt at each report. */
  private data: FTMSTreadmillState = { ...FTMS_STATE };
  /** The Treadmill Data last sent since the connect; undefined: none yet. */
  private lastSent: string | undefined;
  private speeds: SpeedRule;

  private readonly waiting: Procedure[] = [];
  private current: Procedure | undefined;
  /** The current procedure's next step. */
  private step: ReturnType<typeof setTimeout> | undefined;

  // What the native side keeps for the connection: its silence watch goes by these.
  private startInForce = false;
  /** Since when data shows the belt moving under the start in force; undefined: not armed. */
  private runningSince: number | undefined;
  private lastArrival = 0;
  private gaps: number[] = [];
  /** The watch took the treadmill for lost: nothing more of the connection reaches the page. */
  private lost = false;

  constructor(
    native: FakeNative,
    timeline: Timeline,
    private readonly behaviour: FtmsBehaviour = USUAL_FTMS,
  ) {
    super('FTMS', native, timeline, FTMS_RANGE, behaviour.reportEveryMs, 0);
    this.speeds = behaviour.speeds;
    native
      .on('ftms_connect', () => this.connect())
      .on('ftms_disconnect', () => this.disconnect())
      .on('ftms_is_connected', () => this.connected)
      .on('ftms_get_state', () => (this.connected ? this.data : null))
      .on('ftms_get_machine_features', () => (this.connected ? ['TotalDistanceSupported'] : null))
      .on('ftms_get_target_setting_features', () => (this.connected ? ['SpeedTargetSettingSupported'] : null))
      .on('ftms_get_supported_speed_range', () => (this.connected ? this.range : null))
      .on('ftms_send_start', () => this.submit('start', 'send_start', () => this.start()))
      .on('ftms_send_stop', () => this.submit('stop', 'send_stop', () => this.stoppedByApp()))
      .on('ftms_send_pause', () => this.submit('stop', 'send_pause', () => this.stoppedByApp()))
      .on('ftms_send_reset', () => this.submit('reset', 'send_reset', () => this.reset()))
      .on('ftms_send_set_target_speed', ({ speed }) =>
        this.submit('speed', `send_set_target_speed ${speed}`, () => this.target(speed as number), speed as number),
      );
  }

  get moving(): boolean {
    return this.belt !== 'standing';
  }

  get startWaiting(): boolean {
    return (
      this.waiting.some((procedure) => procedure.kind === 'start') ||
      (this.current?.kind === 'start' && !this.current.opWritten)
    );
  }

  /** From now on the treadmill takes speeds, refuses them while standing, or refuses them all. */
  takeSpeeds(rule: SpeedRule): void {
    this.speeds = rule;
    this.note(rule);
  }

  stopAtConsole(withStatus: string | null, spinDownKmhPerS?: number): void {
    this.note(`stopped at the console${withStatus ? ` (${withStatus})` : ''}`, 'console stop');
    this.stopBelt(spinDownKmhPerS);
    if (withStatus && this.connected) this.status(withStatus as FTMSMachineStatusType);
  }

  speedAtConsole(speed: number): void {
    if (this.belt !== 'running' || this.stopping) return;
    this.settle();
    this.remembered = this.speed = clamp(speed, this.range.min_speed, this.range.max_speed);
    this.slowTo = undefined;
    this.noteSpeedChanged(`speed changed at the console to ${this.speed}`);
  }

  protected linkUp(): void {
    // The native connect resets the treadmill and reports its status before the connection.
    this.data = { ...FTMS_STATE };
    this.lastSent = undefined;
    this.startInForce = false;
    this.runningSince = undefined;
    this.lastArrival = 0;
    this.gaps = [];
    this.lost = false;
    this.halt();
    this.remembered = 0;
    // The native set-up writes a stop kept for it first of all, ahead of its Reset.
    if (this.takeKeptStop()) this.written('stop', "send_stop (kept for the link's return)");
    this.status('Reset');
    this.emit('ftms-device-connection-status-updated-event', true);
    this.emit('ftms-device-machine-features-updated-event', ['TotalDistanceSupported']);
    this.emit('ftms-device-target-setting-features-updated-event', ['SpeedTargetSettingSupported']);
    this.emit('ftms-device-supported-speed-range-updated-event', this.range);
  }

  protected linkDown(): void {
    clearTimeout(this.step);
    this.step = undefined;
    const cut = [...(this.current ? [this.current] : []), ...this.waiting.splice(0)];
    this.current = undefined;
    for (const procedure of cut) {
      // A stop the link's end kept from the treadmill is kept for its return, and answers success.
      if (procedure.kind === 'stop' && !procedure.opWritten) {
        this.keepStop(procedure.text);
        procedure.answer.resolve();
        continue;
      }
      if (!procedure.opWritten) this.refused(procedure.kind, procedure.text);
      procedure.answer.reject('DEVICE_NOT_CONNECTED');
    }
    this.halt();
    this.emit('ftms-device-supported-speed-range-updated-event', null);
    this.emit('ftms-device-connection-status-updated-event', false);
  }

  /** One report interval: Treadmill Data arrives, unless the treadmill is silent or sends none now. */
  protected report(): void {
    if (this.silent) return;
    this.settle();
    const speed = this.belt === 'running' ? Math.max(0.01, roundHalfUp(this.speed, 2)) : 0;
    if (this.behaviour.dataOnlyMoving && speed === 0) return;
    this.arrived();
    const { reportEveryMs } = this.behaviour;
    this.data = {
      ...this.data,
      speed,
      total_distance: Math.round(this.data.total_distance + (speed * reportEveryMs) / 3600),
      elapsed_time: this.data.elapsed_time + (this.belt === 'standing' ? 0 : Math.round(reportEveryMs / 1000)),
    };
    // The stream leaves out a value that repeats the one before; the status is not part of it.
    const { status: _, ...values } = this.data;
    const text = JSON.stringify(values);
    if (text === this.lastSent) return;
    const before = this.lastSent === undefined ? undefined : (JSON.parse(this.lastSent) as { speed: number }).speed;
    this.lastSent = text;
    this.dataSpeed(speed > 0);
    if (this.lost) return;
    // A countdown shows in no data: only a speed above 0 tells of a moving belt.
    this.timeline.reported(this.device, speed);
    if (before !== speed) this.note(`reports speed ${speed}`);
    this.emit(STATE_EVENT, this.data);
  }

  protected silenceDeadline(): number | undefined {
    if (this.runningSince === undefined) return undefined;
    return Math.max(this.lastArrival, this.runningSince) + this.silenceLimitMs();
  }

  protected silenceLimitMs(): number {
    const intervals = this.gaps.filter((gap) => gap <= SILENCE_CEILING_MS);
    if (intervals.length === 0) return SILENCE_CEILING_MS;
    const interval = Math.floor(Math.max(...intervals) / INTERVAL_GRAIN_MS) * INTERVAL_GRAIN_MS;
    return Math.max(SILENCE_LIMIT_MS, Math.min(3 * interval, SILENCE_CEILING_MS));
  }

  /** Nothing more reaches the page, not even the status that answers the halt. */
  protected haltForSilence(): void {
    this.lost = true;
    this.written('stop', 'stop (silence watch)');
    this.stopped();
  }

  /** The native side notes an arrival of Treadmill Data. */
  private arrived(): void {
    const now = Date.now();
    if (this.lastArrival !== 0) this.gaps = [...this.gaps, now - this.lastArrival].slice(-GAPS_KEPT);
    this.lastArrival = now;
    this.rewatch();
  }

  /** A changed Treadmill Data value showed the belt moving or not: the watch arms or disarms. */
  private dataSpeed(moving: boolean): void {
    if (moving && this.startInForce && this.runningSince === undefined) this.runningSince = Date.now();
    else if (!moving) this.runningSince = undefined;
    this.rewatch();
  }

  /** The app's start is no longer in force for the watch. */
  private endStart(): void {
    this.startInForce = false;
    this.runningSince = undefined;
    this.rewatch();
  }

  /** A command from the page: refused without a link, else queued as the native control point does. */
  private submit(kind: WriteKind, text: string, act: () => boolean, value?: number): Promise<null> {
    if (!this.connected && kind === 'stop') {
      this.keepStop(text);
      return Promise.resolve(null);
    }
    if (!this.connected) {
      this.refused(kind, text);
      return Promise.reject('DEVICE_NOT_CONNECTED');
    }
    const procedure: Procedure = {
      kind,
      text,
      value,
      act,
      answer: this.answer(),
      called: { index: this.timeline.entries.length, at: Date.now() },
      opWritten: false,
    };
    const waitingSpeed = this.waiting.findIndex((waiting) => waiting.kind === 'speed');
    if (kind === 'stop') {
      for (const dropped of this.waiting.splice(0)) this.supersede(dropped);
      this.waiting.push(procedure);
    } else if (kind === 'speed' && waitingSpeed >= 0) {
      this.supersede(this.waiting[waitingSpeed]);
      this.waiting[waitingSpeed] = procedure;
    } else {
      this.waiting.push(procedure);
    }
    this.pump();
    return procedure.answer.promise;
  }

  /** Starts the next procedure when none runs: its Request Control first. */
  private pump(): void {
    if (this.current || this.waiting.length === 0) return;
    const procedure = this.waiting.shift()!;
    this.current = procedure;
    this.afterAnswer(() => this.writeOp(procedure));
  }

  private writeOp(procedure: Procedure): void {
    if (procedure.kind !== 'stop' && this.waiting.some((waiting) => waiting.kind === 'stop')) {
      this.current = undefined;
      this.supersede(procedure);
      this.pump();
      return;
    }
    procedure.opWritten = true;
    const written = this.written(procedure.kind, procedure.text, procedure.value, procedure.called);
    const taken = procedure.act();
    if (!taken) written.rejected = true;
    // Acknowledged: the native watch takes a start as in force, a stop or reset as ending it.
    if (procedure.kind === 'start') this.startInForce = true;
    else if (procedure.kind === 'stop' || procedure.kind === 'reset') this.endStart();
    this.afterAnswer(() => {
      this.current = undefined;
      if (taken) procedure.answer.resolve();
      else procedure.answer.reject('CONTROL_POINT_REJECTED');
      this.pump();
    });
  }

  /** Runs `next` once the treadmill responded to a write and answered it; at once without delay. */
  private afterAnswer(next: () => void): void {
    const { answerMs } = this.behaviour;
    if (answerMs === 0) {
      next();
      return;
    }
    this.step = setTimeout(() => {
      this.step = undefined;
      next();
    }, answerMs + INDICATION_AFTER_MS);
  }

  private supersede(procedure: Procedure): void {
    this.note(`drops ${procedure.text}`);
    procedure.answer.reject('SUPERSEDED');
  }

  private status(type: FTMSMachineStatusType): void {
    if (STOPPING.includes(type)) this.endStart();
    if (this.lost) return;
    this.data = { ...this.data, status: { type } };
    this.note(`reports status ${type}`);
    // As the native side: once the page holds a state, a data value that changes nothing of it is left out.
    const { status: _, ...values } = this.data;
    this.lastSent = JSON.stringify(values);
    this.emit(STATE_EVENT, this.data);
  }

  private start(): boolean {
    if (this.belt === 'starting' || (this.belt === 'running' && !this.stopping)) return true;
    if (this.belt === 'running') {
      // A belt still spinning down runs on at once.
      this.stopping = false;
      this.status('StartedOrResumedByUser');
      this.goTo(this.runSpeed());
      this.note(`belt runs on at ${this.runSpeed()}`);
      return true;
    }
    const ramp = this.takeRamp();
    if (ramp === Infinity) {
      this.note('ignores the start');
      return true;
    }
    this.belt = 'starting';
    this.status('StartedOrResumedByUser');
    if (ramp === 0) this.run();
    else this.ramp = setTimeout(() => this.run(), ramp);
    return true;
  }

  private runSpeed(): number {
    const own = this.behaviour.ownStartSpeed;
    return this.remembered > 0 ? this.remembered : own === 'minimum' ? this.range.min_speed : own;
  }

  private run(): void {
    this.ramp = undefined;
    this.belt = 'running';
    this.speed = this.runSpeed();
    this.note(`belt running at ${this.speed}`);
  }

  private stopped(): boolean {
    this.stopBelt();
    return true;
  }

  private stoppedByApp(): boolean {
    this.stopBelt();
    if (this.behaviour.stopStatus) this.status('StoppedOrPausedByUser');
    return true;
  }

  private reset(): boolean {
    this.stopBelt();
    this.remembered = 0;
    this.status('Reset');
    return true;
  }

  private target(speed: number): boolean {
    if (this.speeds === 'ignores every speed') return true;
    if (this.speeds === 'refuses every speed' || (this.speeds !== 'takes speeds' && this.belt !== 'running'))
      return false;
    this.remembered = speed > 0 ? roundHalfUp(clamp(speed, this.range.min_speed, this.range.max_speed), 2) : 0;
    if (this.belt !== 'running' || this.stopping) return true;
    if (this.remembered === 0) this.stopBelt();
    else this.goTo(this.remembered);
    return true;
  }

  /** A running belt takes a speed: a higher one at once, a lower one at the slow-down rate. */
  private goTo(speed: number): void {
    this.settle();
    if (this.behaviour.slowdownKmhPerS > 0 && speed < this.speed) this.slowDown(speed);
    else {
      this.cancelSlowing();
      this.speed = speed;
    }
  }

  /**
   * A stop: a turning belt spins down at `kmhPerS`, by default the slow-down rate, when it has
   * one, else stands at once.
   */
  private stopBelt(kmhPerS = this.behaviour.slowdownKmhPerS): void {
    if (this.belt === 'running' && kmhPerS > 0) {
      this.settle();
      if (!this.stopping) this.note('belt spins down');
      this.stopping = true;
      this.slowDown(0, kmhPerS);
    } else {
      this.halt();
    }
  }

  private slowDown(to: number, kmhPerS = this.behaviour.slowdownKmhPerS): void {
    this.cancelSlowing();
    this.slowTo = to;
    this.slowSince = Date.now();
    this.slowRate = kmhPerS;
    const ms = Math.ceil(((this.speed - to) / kmhPerS) * 1000);
    this.slowing = setTimeout(() => {
      this.slowing = undefined;
      this.settle();
    }, ms);
  }

  private cancelSlowing(): void {
    clearTimeout(this.slowing);
    this.slowing = undefined;
    this.slowTo = undefined;
  }

  /** Brings the speed of a belt coming down up to now; one that reached a stop stands. */
  private settle(): void {
    const to = this.slowTo;
    if (to === undefined) return;
    const now = Date.now();
    const speed = this.speed - (this.slowRate * (now - this.slowSince)) / 1000;
    this.slowSince = now;
    if (speed > to + 1e-9) {
      this.speed = speed;
      return;
    }
    this.speed = to;
    this.cancelSlowing();
    if (this.stopping) this.halt();
  }

  /** The belt stands, whatever it did. */
  private halt(): void {
    clearTimeout(this.ramp);
    this.ramp = undefined;
    this.cancelSlowing();
    this.stopping = false;
    if (this.belt === 'standing') return;
    this.belt = 'standing';
    this.speed = 0;
    this.note('belt standing');
  }
}
