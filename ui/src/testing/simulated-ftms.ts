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
// stands, or refuses every one ('CONTROL_POINT_REJECTED'). A start counts down before the belt
// turns (0 speed reported meanwhile). Treadmill Data arrives every 1000 ms while connected and
// not silent; only a changed one goes on to the page (the first one after a connect always).
// Machine statuses go out at once, also while silent. The native connect resets the treadmill.
// The native silence watch counts the unchanged data too: while the belt may run (the last data
// showed a speed, or a start was written in the last 10 s with no stop or reset after it), 3 s
// without data stop the belt and take the link down.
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
/** For the silence watch, a start written this recently may still turn the belt. */
const START_MAY_RUN_MS = 10_000;

export type SpeedRule = 'takes speeds' | 'refuses speeds while standing' | 'refuses every speed';

export interface FtmsBehaviour {
  /** How long the treadmill takes to respond to a write (0: at once). */
  answerMs: number;
  speeds: SpeedRule;
  /** Where a start runs with no target taken since the last reset: the range minimum or a speed. */
  ownStartSpeed: number | 'minimum';
}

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
  private speed = 0;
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

  // What the native silence watch goes by.
  private lastDataAt = 0;
  private lastDataSpeed = 0;
  /** When a start was written with no stop or reset written after it. */
  private startWrittenAt: number | undefined;
  /** When the belt began to count as possibly running. */
  private mayRunSince = 0;

  constructor(
    native: FakeNative,
    timeline: Timeline,
    private readonly behaviour: FtmsBehaviour = { answerMs: 0, speeds: 'takes speeds', ownStartSpeed: 'minimum' },
  ) {
    super('FTMS', native, timeline, FTMS_RANGE, FTMS_REPORT_MS, 0);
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
      .on('ftms_send_stop', () => this.submit('stop', 'send_stop', () => this.stopped()))
      .on('ftms_send_pause', () => this.submit('stop', 'send_pause', () => this.stopped()))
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

  stopAtConsole(withStatus: string | null): void {
    this.note(`stopped at the console${withStatus ? ` (${withStatus})` : ''}`);
    this.halt();
    if (withStatus && this.connected) this.status(withStatus as FTMSMachineStatusType);
  }

  speedAtConsole(speed: number): void {
    if (this.belt !== 'running') return;
    this.remembered = this.speed = clamp(speed, this.range.min_speed, this.range.max_speed);
    this.note(`speed changed at the console to ${this.speed}`);
  }

  protected linkUp(): void {
    // The native connect resets the treadmill and reports its status before the connection.
    this.data = { ...FTMS_STATE };
    this.lastSent = undefined;
    this.lastDataAt = Date.now();
    this.lastDataSpeed = 0;
    this.startWrittenAt = undefined;
    this.halt();
    this.remembered = 0;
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
      if (!procedure.opWritten) this.refused(procedure.kind, procedure.text);
      procedure.answer.reject('DEVICE_NOT_CONNECTED');
    }
    this.halt();
    this.emit('ftms-device-supported-speed-range-updated-event', null);
    this.emit('ftms-device-connection-status-updated-event', false);
  }

  protected report(): void {
    if (this.silent) return;
    const speed = this.belt === 'running' ? this.speed : 0;
    this.watched(() => {
      this.lastDataAt = Date.now();
      this.lastDataSpeed = speed;
    });
    this.data = {
      ...this.data,
      speed,
      total_distance: Math.round(this.data.total_distance + (speed * FTMS_REPORT_MS) / 3600),
      elapsed_time: this.data.elapsed_time + (this.belt === 'standing' ? 0 : 1),
    };
    const text = JSON.stringify(this.data);
    if (text === this.lastSent) return;
    this.timeline.reported(this.device, speed);
    if (this.lastSent === undefined || JSON.parse(this.lastSent).speed !== speed) this.note(`reports speed ${speed}`);
    this.lastSent = text;
    this.emit(STATE_EVENT, this.data);
  }

  protected silenceDeadline(): number | undefined {
    if (!this.mayRun()) return undefined;
    return Math.max(this.lastDataAt, this.mayRunSince) + SILENCE_LIMIT_MS;
  }

  protected haltForSilence(): void {
    this.written('stop', 'stop (silence watch)');
    this.stopped();
  }

  /** A command from the page: refused without a link, else queued as the native control point does. */
  private submit(kind: WriteKind, text: string, act: () => boolean, value?: number): Promise<null> {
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
    this.data = { ...this.data, status: { type } };
    this.note(`reports status ${type}`);
    this.emit(STATE_EVENT, this.data);
  }

  /** The belt may run as the silence watch sees it. */
  private mayRun(): boolean {
    const start = this.startWrittenAt;
    return this.lastDataSpeed > 0 || (start !== undefined && Date.now() - start < START_MAY_RUN_MS);
  }

  /** Applies a change the silence watch goes by, noting when the belt began to count as possibly running. */
  private watched(change: () => void): void {
    const before = this.mayRun();
    change();
    if (!before && this.mayRun()) this.mayRunSince = Date.now();
    this.rewatch();
  }

  private start(): boolean {
    this.watched(() => (this.startWrittenAt = Date.now()));
    if (this.belt !== 'standing') return true;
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

  private run(): void {
    this.ramp = undefined;
    this.belt = 'running';
    const own = this.behaviour.ownStartSpeed;
    this.speed = this.remembered > 0 ? this.remembered : own === 'minimum' ? this.range.min_speed : own;
    this.note(`belt running at ${this.speed}`);
  }

  private stopped(): boolean {
    this.watched(() => (this.startWrittenAt = undefined));
    this.halt();
    return true;
  }

  private reset(): boolean {
    this.stopped();
    this.remembered = 0;
    this.status('Reset');
    return true;
  }

  private target(speed: number): boolean {
    if (this.speeds === 'refuses every speed' || (this.speeds !== 'takes speeds' && this.belt !== 'running'))
      return false;
    this.remembered = speed > 0 ? roundHalfUp(clamp(speed, this.range.min_speed, this.range.max_speed), 2) : 0;
    if (this.belt !== 'running') return true;
    if (this.remembered === 0) this.halt();
    else this.speed = this.remembered;
    return true;
  }

  /** The belt stands, whatever it did. */
  private halt(): void {
    clearTimeout(this.ramp);
    this.ramp = undefined;
    if (this.belt === 'standing') return;
    this.belt = 'standing';
    this.speed = 0;
    this.note('belt standing');
  }
}
