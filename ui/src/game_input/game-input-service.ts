// The UI's half of game input. It holds the configuration (auto walk, yaw lock, multiplier,
// input mode) that the panel, OSC and the API change, stores each change in the settings and
// mirrors it to the native input loop; it feeds the loop the belt's speed and the user's speed
// limit; and it guards the switch to the virtual gamepad, which needs a device this machine may
// not offer.
//
// Native calls keep their order: per setter one call is in flight and the newest waiting value
// goes next, so an answer that comes back late can never leave an older value (a speed above
// 0 after a stop, auto walk on after off) in the loop.
import { type Observable, Subject, Subscription } from 'rxjs';
import type { SettingsStore } from '../settings/ports';
import { type CommandResult, commands } from '../bridge/bindings';
import type { ConnectGamepadError, InputMode } from '../bridge/models';
import { ask, message } from '../bridge/plugins/dialog';
import { openUrl } from '../bridge/shell';
import { errorText } from '../lib/errors';
import { LatestCall } from '../lib/latest-call';
import { clamp } from '../lib/numbers';
import { logError } from '../bridge/log';
import { Model } from '../lib/model';
import type { TreadmillReader } from '../treadmill/ports';

export interface GameInputConfig {
  autowalkEnabled: boolean;
  compensateHmdYaw: boolean;
  /** Held within 0 to 2 by `setSpeedMultiplier`; the native loop uses at least 0.1. */
  speedMultiplier: number;
  mode: InputMode;
}

export const DEFAULT_GAME_INPUT_CONFIG: Readonly<GameInputConfig> = Object.freeze({
  autowalkEnabled: false,
  compensateHmdYaw: false,
  speedMultiplier: 1,
  mode: 'VRChatOSC',
});

/** The walk multiplier's range, whichever way it came in (panel, OSC, API, settings file). */
export function heldMultiplier(multiplier: number): number {
  return clamp(multiplier, 0, 2);
}

/** The stored defaults are applied this long after `init`. */
export const STORED_DEFAULTS_DELAY_MS = 500;

export const DRIVER_REQUIRED_TITLE = 'Driver required';
export const DRIVER_REQUIRED_TEXT =
  'In order to emulate a controller, Quelmo needs write access to /dev/uinput, the virtual input device ' +
  'of the system. Do you want to open the instructions for enabling it now?';
export const CONTROLLER_EMULATION_DOCS_URL = 'https://quelmo.app/docs/controller-emulation';
export const XINPUT_FAILED_TITLE = 'XInput could not be enabled';
export const XINPUT_FAILED_TEXT = 'Failed to enable controller emulation: ';

export class GameInputService extends Model<GameInputConfig> {
  private readonly centered = new Subject<void>();
  private readonly subscriptions = new Subscription();
  /** The text of each setter's last failure since its last success: a failing call logs once. */
  private readonly failing = new Map<string, string>();

  private readonly autowalkCall = this.setter('autowalk', (on: boolean) => commands.gameInputSetAutowalk(on));
  private readonly yawCall = this.setter('yaw lock', (on: boolean) => commands.gameInputCompensateHmdYaw(on));
  private readonly multiplierCall = this.setter('multiplier', (m: number) => commands.gameInputSetSpeedMultiplier(m));
  private readonly modeCall = this.setter('input mode', async (mode: InputMode) => {
    const sentBefore = this.modesSent;
    await commands.gameInputSetInputMode(mode);
    await this.followNativeMode(sentBefore);
  });
  private readonly speedCall = this.setter('speed', (speed: number) => commands.gameInputSetTreadmillSpeed(speed));
  private readonly maxSpeedCall = this.setter('speed limit', (speed: number) =>
    commands.gameInputSetTreadmillMaxSpeed(speed),
  );
  /** Counts the modes handed to the native side, so a read that raced one is not followed. */
  private modesSent = 0;
  /** Set by a halt: the game gets speed 0 until the belt is seen standing. */
  private halted = false;

  constructor(
    private readonly treadmill: TreadmillReader,
    private readonly settings: SettingsStore,
  ) {
    super({ ...DEFAULT_GAME_INPUT_CONFIG });
  }

  /** Fires after each completed `centerHmdYaw`; nothing is replayed to a late observer. */
  get onHmdYawCentered$(): Observable<void> {
    return this.centered.asObservable();
  }

  async init(): Promise<void> {
    this.subscriptions.add(
      this.state$.subscribe((config) => {
        this.autowalkCall.send(config.autowalkEnabled);
        this.yawCall.send(config.compensateHmdYaw);
        this.multiplierCall.send(config.speedMultiplier);
        this.modesSent++;
        this.modeCall.send(config.mode);
      }),
    );
    // The only road from the belt to game input; one call per change of each value.
    this.subscriptions.add(
      this.treadmill
        .select((s) => s.currentSpeed)
        .subscribe((speed) => {
          if (speed === 0) this.halted = false;
          this.speedCall.send(this.halted ? 0 : speed);
        }),
    );
    this.subscriptions.add(
      this.treadmill.select((s) => s.userSpeedLimit).subscribe((limit) => this.maxSpeedCall.send(limit)),
    );
    const defaults = setTimeout(() => void this.applyStoredDefaults(), STORED_DEFAULTS_DELAY_MS);
    this.subscriptions.add(() => clearTimeout(defaults));
  }

  /**
   * The halt of a close request: the game's speed is 0 at once (the input loop's next pair is
   * the zero pair) and stays 0 until the belt reports standing, whatever speed it reports
   * while it slows down.
   */
  halt(): void {
    this.halted = true;
    this.speedCall.send(0);
  }

  /**
   * The close was undone (a quit task kept the window open): the halt's hold ends, or a belt that
   * stood already at the halt, whose speed never changes to 0, would keep the game at 0 through
   * every walk after it. The game gets the belt's speed as the treadmill shows it now.
   */
  resume(): void {
    if (!this.halted) return;
    this.halted = false;
    this.speedCall.send(this.treadmill.state.currentSpeed);
  }

  setAutowalk(enabled: boolean): void {
    this.update('setAutowalk', { autowalkEnabled: enabled });
    // Centring here too, so observers of the centring hear of it; not awaited.
    if (enabled) this.centerHmdYaw().catch(() => {});
    this.settings.updateSettings({ gameInput_default_autowalkEnabled: enabled });
  }

  setCompensateHmdYaw(enabled: boolean): void {
    this.update('setCompensateHmdYaw', { compensateHmdYaw: enabled });
    this.settings.updateSettings({ gameInput_default_compensateHmdYaw: enabled });
  }

  /** Holds the multiplier to 0 to 2 and does not round: each way in rounds as it shows it. */
  setSpeedMultiplier(multiplier: number): void {
    const held = heldMultiplier(multiplier);
    this.update('setSpeedMultiplier', { speedMultiplier: held });
    this.settings.updateSettings({ gameInput_default_speedMultiplier: held });
  }

  /** Re-centres the headset yaw; a failure is logged and reaches the caller. */
  async centerHmdYaw(): Promise<void> {
    try {
      await commands.gameInputCenterHmdYaw();
    } catch (error) {
      await logError(`Could not set game input: ${errorText(error)}`);
      throw error;
    }
    this.centered.next();
  }

  /**
   * Switches the input mode. The virtual gamepad is connected first: when its device is
   * missing or fails, the user is told (and waited for) and the mode stays as it was.
   */
  async setInputMode(mode: InputMode): Promise<void> {
    if (mode === 'XInput' && (await this.gamepadRefused())) return;
    this.update('setInputMode', { mode });
    this.settings.updateSettings({ gameInput_default_inputMode: mode });
  }

  /** Asks whether to open the instructions for the virtual input device; yes opens them. */
  async promptVigemInstall(): Promise<void> {
    const yes = await ask(DRIVER_REQUIRED_TEXT, { title: DRIVER_REQUIRED_TITLE, kind: 'warning' });
    if (yes) await openUrl(CONTROLLER_EMULATION_DOCS_URL);
  }

  /** True when the gamepad cannot be had and the switch must not happen (the user was told). */
  private async gamepadRefused(): Promise<boolean> {
    let outcome: CommandResult<null, ConnectGamepadError>;
    try {
      outcome = await commands.gameInputVirtualGamepadConnect();
    } catch {
      // A call that failed as a whole tells nothing about the device; the native mode switch
      // connects the pad itself.
      return false;
    }
    if (outcome.status === 'ok') return false;
    const error = outcome.error;
    if (error === 'VigemNotInstalled') {
      await this.askUser(() => this.promptVigemInstall());
      return true;
    }
    if (error === 'AlreadyConnecting') return true;
    if (typeof error === 'object' && error !== null && error.VigemInitError) {
      await this.askUser(() =>
        message(`${XINPUT_FAILED_TEXT}\n\n${error.VigemInitError}`, { title: XINPUT_FAILED_TITLE, kind: 'error' }),
      );
      return true;
    }
    return false;
  }

  /** A dialog that cannot be shown must not end the switch with a rejection; it is logged. */
  private async askUser(dialog: () => Promise<void>): Promise<void> {
    try {
      await dialog();
    } catch (error) {
      await logError(`Could not show the controller emulation dialog: ${errorText(error)}`);
    }
  }

  private async applyStoredDefaults(): Promise<void> {
    const stored = this.settings.state;
    await this.setInputMode(stored.gameInput_default_inputMode);
    this.setAutowalk(stored.gameInput_default_autowalkEnabled);
    this.setCompensateHmdYaw(stored.gameInput_default_compensateHmdYaw);
    this.setSpeedMultiplier(stored.gameInput_default_speedMultiplier);
  }

  /**
   * After a mode went out: adopts the native input mode when it differs from the shown one
   * (nothing is stored), as the native side is the authority on it. Only the modes this service
   * sends change it, so it is read back once after each of them, not polled. A read that a newer
   * mode overtook is not followed; that mode reads again.
   */
  private async followNativeMode(sentBefore: number): Promise<void> {
    try {
      const mode = await commands.gameInputGetInputMode();
      if (this.modesSent !== sentBefore) return;
      if (mode !== this.state.mode) this.update('followNativeMode', { mode });
    } catch {
      // The next mode sent reads again.
    }
  }

  private setter<T>(what: string, call: (value: T) => Promise<unknown>): LatestCall<T> {
    return new LatestCall<T>(
      async (value) => {
        await call(value);
        this.failing.delete(what);
      },
      (error) => {
        const text = errorText(error);
        if (this.failing.get(what) === text) return;
        this.failing.set(what, text);
        void logError(`Could not set game input: ${text}`);
      },
    );
  }
}
