// The UI's access to OSC: the native OSC server (started once, advertised as "Quelmo"), the
// receive whitelist, received messages, VRChat's discovered endpoints, whether VRChat answers
// (probed on the native side, which reports each change), and sends to VRChat, which go out only
// while it answers.
import { type Observable, Subject, firstValueFrom, map } from 'rxjs';
import { commands, events } from '../bridge/bindings';
import { errorText } from '../lib/errors';
import { LatestCall } from '../lib/latest-call';
import { logDebug, logError, logInfo } from '../bridge/log';
import { Model } from '../lib/model';
import { NativeValue } from '../bridge/native-value';
import { type OscMessage, type OscValue, fromNativeMessage, valueText } from './osc-message';

export const OSC_SERVICE_NAME = 'Quelmo';

interface OscState {
  /** Addresses the native server passes on, in the order first added, without repeats. */
  whitelist: string[];
  /** Where the native server receives ("127.0.0.1:<port>"), or null. */
  oscServerAddress: string | null;
}

export class OscService extends Model<OscState> {
  readonly vrchatOscAddress = new NativeValue<string | null>(
    () => commands.getVrchatOscAddress(),
    events.vrChatOscAddressUpdatedEvent,
    null,
    'VrchatOscAddress',
  );
  readonly vrchatOscQueryAddress = new NativeValue<string | null>(
    () => commands.getVrchatOscqueryAddress(),
    events.vrChatOscQueryAddressUpdatedEvent,
    null,
    'VrchatOscQueryAddress',
  );

  private readonly received = new Subject<OscMessage>();
  /** Every whitelisted message, typed; no replay. */
  readonly messages$: Observable<OscMessage> = this.received.asObservable();
  readonly oscServerAddress$: Observable<string | null> = this.select((s) => s.oscServerAddress);
  private whitelistFollowed = false;
  /** The values last sent to each OSC address, as the log line gives them. */
  private readonly lastSent = new Map<string, string>();
  /** The avatar parameters last handed to the native side, as JSON text; undefined after a refusal. */
  private parametersHandedOver: string | undefined;
  private readonly parametersCall = new LatestCall<ReadonlyArray<readonly [string, OscValue]>>(
    (parameters) =>
      commands.setVrchatAvatarParameters(
        parameters.map(([address]) => address),
        parameters.map(([, v]) => KIND_TYPES[v.kind]),
        parameters.map(([, v]) => valueText(v)),
      ),
    (error) => {
      this.parametersHandedOver = undefined;
      void logError(`[OSC] Could not hand the avatar parameters over: ${errorText(error)}`);
    },
  );

  /**
   * Whether VRChat answers on its OSCQuery endpoint: the native side asks it every 1100 ms and
   * reports each change, so nothing crosses while the answer stays the same.
   */
  readonly vrchatOscAvailable = new NativeValue<boolean>(
    () => commands.getVrchatOscAvailable(),
    events.vrChatOscAvailableUpdatedEvent,
    false,
    'VrchatOscAvailable',
  );
  /** The latest answer at once to each new observer, then each new one (false before the first). */
  readonly vrcOscAvailable$: Observable<boolean> = this.vrchatOscAvailable.value$.pipe(map((value) => value === true));

  constructor() {
    super({ whitelist: [], oscServerAddress: null });
  }

  async init(): Promise<void> {
    try {
      await events.oscMessageReceivedEvent.listen((event) => {
        let message: OscMessage;
        try {
          message = fromNativeMessage(event.payload);
        } catch {
          return; // a value the UI cannot type: the whole message goes
        }
        this.received.next(message);
      });
      this.whitelistFollowed = true;
      this.sendWhitelist();
      await Promise.all([
        this.vrchatOscAddress.init(),
        this.vrchatOscQueryAddress.init(),
        this.vrchatOscAvailable.init(),
      ]);
      await this.startOscServer();
    } catch (error) {
      await logError(`Failed to initialize OSC service: ${errorText(error)}`);
    }
  }

  /** Adds the addresses not yet there; the whole list goes to the native side again. */
  addAddressesToWhitelist(addresses: readonly string[]): void {
    this.update('whitelist', (s) => ({ whitelist: [...new Set([...s.whitelist, ...addresses])] }));
    this.sendWhitelist();
  }

  get whitelist(): readonly string[] {
    return this.state.whitelist;
  }

  async startOscServer(): Promise<{ oscAddress: string } | null> {
    const answer = await commands.startOscServer(OSC_SERVICE_NAME);
    if (!answer) {
      await logError("[OSC] Couldn't start OSC server");
      return null;
    }
    const oscAddress = answer.replace('0.0.0.0', '127.0.0.1');
    this.update('server started', { oscServerAddress: oscAddress });
    return { oscAddress };
  }

  async stopOscServer(): Promise<void> {
    this.update('server stopped', { oscServerAddress: null });
    await commands.stopOscServer();
  }

  /**
   * Sends one message to VRChat, only while it answers; fails with the native error code. The
   * address and the values go as `outgoing` gives them. Each send is logged at Info, or at Debug
   * when it repeats the values last sent to the address: a line for every repetition would soon
   * push the lines a user needs out of the log.
   */
  async sendCommand(address: string, values: readonly OscValue[]): Promise<void> {
    if (!(await firstValueFrom(this.vrcOscAvailable$))) return;
    const target = this.vrchatOscAddress.value;
    if (target === null) return;
    const oscAddress = outgoingAddress(address);
    const sent = values.map(outgoingValue);
    const shown = sent.map((v) => `${v.kind} => ${valueText(v)}`).join(', ');
    const repeated = this.lastSent.get(oscAddress) === shown;
    this.lastSent.set(oscAddress, shown);
    await (repeated ? logDebug : logInfo)(`[OSC] Sending {${shown}} to ${oscAddress}`);
    const result = await commands.oscSendCommand(
      target,
      oscAddress,
      sent.map((v) => KIND_TYPES[v.kind]),
      sent.map(valueText),
    );
    if (result.status === 'error') throw result.error;
  }

  /**
   * Keeps VRChat's avatar parameters in step: the native side sends them (one message each, in
   * this order, addresses and values as `outgoing` gives them) at once and then every second
   * while VRChat answers, and logs each send. Only a list that differs from the last one handed
   * over crosses to it, one call at a time and the newest next; a refused list is logged and
   * handed over again with the next call.
   */
  keepAvatarParameters(parameters: ReadonlyArray<readonly [string, OscValue]>): void {
    const outgoing = parameters.map(([address, value]) => [outgoingAddress(address), outgoingValue(value)] as const);
    const key = JSON.stringify(outgoing);
    if (key === this.parametersHandedOver) return;
    this.parametersHandedOver = key;
    this.parametersCall.send(outgoing);
  }

  sendFloat(address: string, value: number): Promise<void> {
    return this.sendCommand(address, [{ kind: 'float', value }]);
  }
  sendInt(address: string, value: number): Promise<void> {
    return this.sendCommand(address, [{ kind: 'int', value }]);
  }
  sendBool(address: string, value: boolean): Promise<void> {
    return this.sendCommand(address, [{ kind: 'boolean', value }]);
  }
  sendString(address: string, value: string): Promise<void> {
    return this.sendCommand(address, [{ kind: 'string', value }]);
  }

  // Calls are not waited for: each sends the whole list, so the last one decides.
  private sendWhitelist(): void {
    if (!this.whitelistFollowed) return;
    commands.setOscReceiveAddressWhitelist([...this.state.whitelist]).catch((error: unknown) => {
      void logError(`[OSC] Could not set the receive whitelist: ${errorText(error)}`);
    });
  }
}

const KIND_TYPES = { int: 'INT', float: 'FLOAT', string: 'STRING', boolean: 'BOOLEAN' } as const;

/** An OSC address as it goes out: without the blanks around it, each run of blanks inside it "_". */
export function outgoingAddress(address: string): string {
  return address.trim().replace(/\s+/g, '_');
}

/** A value as it goes out: a copy, "\n" in a text made a line feed. */
export function outgoingValue(value: OscValue): OscValue {
  return value.kind === 'string' ? { kind: 'string', value: value.value.replaceAll('\\n', '\n') } : { ...value };
}
