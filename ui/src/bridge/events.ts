// Every native event: its wire name (the kebab-case form of the native type's name) and the
// payload it carries. One-field events carry their value bare.
import { type NativeEvent, type UnlistenFn, listen } from './ipc';
import type {
  FTMSMachineFeature,
  FTMSSupportedSpeedRange,
  FTMSTargetSettingFeature,
  FTMSTreadmillState,
  OSCMessage,
  OpenVRStatus,
  WalkingPadStatus,
  WalkingPadSupportedSpeedRange,
  WebSocketServerStatus,
} from './models';
import type { NativeModule } from './commands';

export interface EventDecl<P = unknown> {
  readonly module: NativeModule;
  readonly _payload?: P;
}
function carries<P>(module: NativeModule): EventDecl<P> {
  return { module };
}

export interface ClientId {
  client_id: string;
}

/** The native events in the native registry's order. */
export const EVENTS = {
  'ftms-device-connection-status-updated-event': carries<boolean>('ftms'),
  'ftms-device-state-updated-event': carries<FTMSTreadmillState>('ftms'),
  'ftms-device-machine-features-updated-event': carries<FTMSMachineFeature[] | null>('ftms'),
  'ftms-device-target-setting-features-updated-event': carries<FTMSTargetSettingFeature[] | null>('ftms'),
  'ftms-device-supported-speed-range-updated-event': carries<FTMSSupportedSpeedRange | null>('ftms'),
  'walking-pad-device-connection-status-updated-event': carries<boolean>('walking_pad'),
  'walking-pad-status-updated-event': carries<WalkingPadStatus | null>('walking_pad'),
  'walking-pad-device-supported-speed-range-updated-event': carries<WalkingPadSupportedSpeedRange | null>(
    'walking_pad',
  ),
  'vr-chat-osc-address-updated-event': carries<string | null>('osc'),
  'vr-chat-osc-query-address-updated-event': carries<string | null>('osc'),
  'osc-message-received-event': carries<OSCMessage>('osc'),
  'vr-chat-osc-available-updated-event': carries<boolean>('osc'),
  'open-vr-status-updated-event': carries<OpenVRStatus>('openvr'),
  'web-socket-received-message-event': carries<ClientId & { message: string }>('ws'),
  'web-socket-client-connected-event': carries<ClientId>('ws'),
  'web-socket-client-disconnected-event': carries<ClientId>('ws'),
  'web-socket-server-status-updated-event': carries<WebSocketServerStatus>('ws'),
  'web-socket-server-port-updated-event': carries<number>('ws'),
} as const;

export type EventName = keyof typeof EVENTS;
export type PayloadOf<N extends EventName> = (typeof EVENTS)[N] extends EventDecl<infer P> ? P : never;

/** Listens to a native event with its payload typed; resolves once the listener is in place. */
export function listenEvent<N extends EventName>(
  name: N,
  handler: (event: NativeEvent<PayloadOf<N>>) => void,
): Promise<UnlistenFn> {
  return listen<PayloadOf<N>>(name, handler);
}
