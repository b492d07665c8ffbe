// The OSC control surface: twenty addresses through which VRChat (avatar parameters) or any
// OSC sender on this computer starts, stops and steers the treadmill and auto walk, and five
// avatar parameters kept in step with the app once a second.
import type { GameInputControl } from '../game_input/ports';
import type { SettingsReader } from '../settings/ports';
import { errorText } from '../lib/errors';
import { logError } from '../bridge/log';
import { clamp, roundHalfUp as roundTo } from '../lib/numbers';
import type { TreadmillControl } from '../treadmill/ports';
import { type OscKind, type OscMessage, type OscValue, sameValue } from './osc-message';
import type { OscService } from './osc-service';

export const OSC_SYNC_MS = 1000;
/** Avatar fraction = walk-speed multiplier × 0.5. */
const MULTIPLIER_SCALE = 0.5;
/** Lowest target of a step, in km/h whatever the units. */
const LOWEST_STEPPED_TARGET = 0.5;
/** A Speed fraction asks for a speed on this grid (km/h); above 0 it asks for one step at least. */
const SPEED_GRID = 0.1;

type Action = 'enable' | 'speed' | 'speedUp' | 'slowDown' | 'walkEnable' | 'walkSpeed' | 'yawReset' | 'stop' | 'start';

interface Row {
  /** The kind the first value must have; undefined: any value, or none. */
  accepts: OscKind | undefined;
  /** Acts only on true. */
  onTrueOnly: boolean;
  action: Action;
}

const bool = (action: Action): Row => ({ accepts: 'boolean', onTrueOnly: false, action });
const button = (action: Action): Row => ({ accepts: 'boolean', onTrueOnly: true, action });
const float = (action: Action): Row => ({ accepts: 'float', onTrueOnly: false, action });
const anyValue = (action: Action): Row => ({ accepts: undefined, onTrueOnly: false, action });

const QUELMO_ROWS: Array<[string, Row]> = [
  ['Treadmill/Enable', bool('enable')],
  ['Treadmill/Speed', float('speed')],
  ['Treadmill/SpeedUp', button('speedUp')],
  ['Treadmill/SlowDown', button('slowDown')],
  ['Walking/Enable', bool('walkEnable')],
  ['Walking/Speed', float('walkSpeed')],
  ['Walking/YawReset', anyValue('yawReset')],
];

/** The twenty accepted addresses, in the order they join the receive whitelist. */
export const CONTROL_ROWS: ReadonlyMap<string, Row> = new Map([
  ...QUELMO_ROWS.map(([path, row]): [string, Row] => [`/Quelmo/${path}`, row]),
  ...QUELMO_ROWS.map(([path, row]): [string, Row] => [`/avatar/parameters/Quelmo/${path}`, row]),
  ['/avatar/parameters/TMC_SpeedUp', button('speedUp')],
  ['/avatar/parameters/TMC_SlowDown', button('slowDown')],
  ['/avatar/parameters/TMC_Stop', button('stop')],
  ['/avatar/parameters/TMC_Start', button('start')],
  ['/avatar/parameters/TMC_Pause', button('stop')],
  ['/avatar/parameters/TMC_Walk', bool('walkEnable')],
]);

const WALK_ENABLE = '/avatar/parameters/Quelmo/Walking/Enable';
const TREADMILL_ENABLE = '/avatar/parameters/Quelmo/Treadmill/Enable';
const TREADMILL_SPEED = '/avatar/parameters/Quelmo/Treadmill/Speed';
const WALK_SPEED = '/avatar/parameters/Quelmo/Walking/Speed';
const TMC_WALK = '/avatar/parameters/TMC_Walk';

export class OscControlService {
  /** The last value known for each address, in the order the addresses were first entered. */
  readonly valueMap = new Map<string, OscValue>();

  constructor(
    private readonly oscService: Pick<OscService, 'messages$' | 'addAddressesToWhitelist' | 'keepAvatarParameters'>,
    private readonly treadmillControlService: TreadmillControl,
    private readonly gameInputService: GameInputControl,
    private readonly appSettings: SettingsReader,
  ) {}

  async init(): Promise<void> {
    this.oscService.messages$.subscribe((message) => void this.handleMessage(message));
    this.oscService.addAddressesToWhitelist([...CONTROL_ROWS.keys()]);
    this.valueMap.set(WALK_ENABLE, { kind: 'boolean', value: false });
    this.valueMap.set(TREADMILL_ENABLE, { kind: 'boolean', value: false });
    this.valueMap.set(TREADMILL_SPEED, { kind: 'float', value: 0 });
    this.valueMap.set(WALK_SPEED, { kind: 'float', value: 1 });
    this.valueMap.set(TMC_WALK, { kind: 'boolean', value: false });
    setInterval(() => this.sync(), OSC_SYNC_MS);
  }

  /** Compares and records at once (in arrival order), then acts. */
  async handleMessage(message: OscMessage): Promise<void> {
    const row = CONTROL_ROWS.get(message.address);
    const first = message.values[0];
    // Input that cannot act is not remembered either, so the synced kinds never change.
    if (first !== undefined && !acceptable(row, first)) return;
    const known = this.valueMap.get(message.address);
    if (first !== undefined && known !== undefined && sameValue(first, known)) return;
    if (first !== undefined) this.valueMap.set(message.address, first);
    if (!row) return;
    if (first === undefined && row.accepts !== undefined) return;
    if (row.onTrueOnly && first?.value !== true) return;
    try {
      await this.act(row.action, first);
    } catch (error) {
      await logError(`[OSC] Could not handle ${message.address}: ${errorText(error)}`);
    }
  }

  private async act(action: Action, value: OscValue | undefined): Promise<void> {
    const treadmill = this.treadmillControlService;
    switch (action) {
      case 'enable':
        return value?.value === true ? this.start() : treadmill.requestStop();
      case 'start':
        return this.start();
      case 'stop':
        return treadmill.requestStop();
      case 'speed': {
        // A fraction of the user's limit, on the 0.1 km/h grid: 0 or below stops the belt, and
        // a fraction above 0 asks for a speed (the treadmill service raises it to the range).
        const fraction = value!.value as number;
        if (!(fraction > 0)) return treadmill.requestStop();
        const speed = roundTo(fraction * treadmill.state.userSpeedLimit, 1);
        return treadmill.requestTarget(Math.max(speed, SPEED_GRID));
      }
      case 'speedUp':
      case 'slowDown':
        return treadmill.requestStep(
          action === 'speedUp' ? 'up' : 'down',
          this.appSettings.state.units,
          LOWEST_STEPPED_TARGET,
        );
      case 'walkEnable':
        return this.gameInputService.setAutowalk(value!.value === true);
      case 'walkSpeed': {
        // An avatar fraction is 0..1; the multiplier's own range is game input's to hold.
        const fraction = clamp(value!.value as number, 0, 1);
        return this.gameInputService.setSpeedMultiplier(roundTo(fraction / MULTIPLIER_SCALE, 2));
      }
      case 'yawReset':
        return this.gameInputService.centerHmdYaw();
    }
  }

  /** A start at the start speed of the settings; the treadmill service holds it to the range and the limit. */
  private start(): void {
    this.treadmillControlService.requestStart(this.appSettings.state.treadmill_default_startSpeed);
  }

  /**
   * Writes the current state into the five seeds and hands every entry, in the memory's order,
   * to the OSC service, which keeps VRChat in step once a second; an unchanged memory costs
   * nothing.
   */
  sync(): void {
    const { targetSpeed, userSpeedLimit } = this.treadmillControlService.state;
    const { autowalkEnabled, speedMultiplier } = this.gameInputService.state;
    this.setValue(WALK_ENABLE, autowalkEnabled);
    this.setValue(TMC_WALK, autowalkEnabled);
    this.setValue(WALK_SPEED, roundTo(speedMultiplier * MULTIPLIER_SCALE, 2));
    this.setValue(TREADMILL_ENABLE, targetSpeed > 0);
    this.setValue(TREADMILL_SPEED, userSpeedLimit === 0 ? 0 : targetSpeed / userSpeedLimit);
    this.oscService.keepAvatarParameters([...this.valueMap]);
  }

  private setValue(address: string, value: number | boolean): void {
    const entry = this.valueMap.get(address);
    if (entry) this.valueMap.set(address, { ...entry, value } as OscValue);
  }
}

/** Whether `value` is of the kind the row takes; a float must be finite. */
function acceptable(row: Row | undefined, value: OscValue): boolean {
  if (!row || row.accepts === undefined) return true;
  if (value.kind !== row.accepts) return false;
  return value.kind !== 'float' || Number.isFinite(value.value);
}
