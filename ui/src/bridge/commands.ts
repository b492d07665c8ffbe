// Every native command: its name, its arguments (JSON key and the type the native side reads),
// what it answers, and whether a refusal is an error value of its own ("result" form: the UI
// sees {status, data | error}) or only a failure of the call ("plain" form). The native table
// prints the same names, keys and types (`quelmo-console --list`); a test keeps the two equal.
import { invoke } from './ipc';
import {
  type ConnectGamepadError,
  type ErrorCode,
  type FTMSMachineFeature,
  type FTMSSupportedSpeedRange,
  type FTMSTargetSettingFeature,
  type FTMSTreadmillState,
  INPUT_MODES,
  type InputMode,
  type OpenVRStatus,
  SUPPORTED_OSC_TYPES,
  WALKING_PAD_MODES,
  type WalkingPadStatus,
  type WalkingPadSupportedSpeedRange,
  type WebSocketServerStartError,
  type WebSocketServerStatus,
  type WebSocketServerStopError,
} from './models';

/** An argument type as the native table describes it. */
export type WireType =
  | 'string'
  | 'boolean'
  | 'f32'
  | 'f64'
  | 'u16'
  | { readonly enum: string; readonly variants: readonly string[] }
  | { readonly list: WireType }
  | { readonly optional: WireType };

/** A wire type with the script type it takes. */
export interface ArgType<T> {
  readonly wire: WireType;
  readonly _value?: T;
}

export interface ArgDecl<K extends string = string, T = unknown> {
  readonly key: K;
  readonly type: ArgType<T>;
}

const text: ArgType<string> = { wire: 'string' };
const boolean: ArgType<boolean> = { wire: 'boolean' };
const f32: ArgType<number> = { wire: 'f32' };
const f64: ArgType<number> = { wire: 'f64' };
const u16: ArgType<number> = { wire: 'u16' };
function enumeration<const V extends readonly string[]>(name: string, variants: V): ArgType<V[number]> {
  return { wire: { enum: name, variants } };
}
function list<T>(of: ArgType<T>): ArgType<T[]> {
  return { wire: { list: of.wire } };
}
function arg<const K extends string, T>(key: K, type: ArgType<T>): ArgDecl<K, T> {
  return { key, type };
}

/** The native modules; each command belongs to one. */
export type NativeModule = 'ftms' | 'walking_pad' | 'osc' | 'game_input' | 'openvr' | 'ws' | 'desktop_tools';

/**
 * Modules whose native commands are not built yet: their commands may be missing from the
 * native table. Take a module off this list once its commands have landed.
 */
export const NATIVE_MODULES_PENDING: readonly NativeModule[] = [];

export type CommandForm = 'plain' | 'result';

export interface CommandDecl<
  A extends readonly ArgDecl[] = readonly ArgDecl[],
  R = unknown,
  E = unknown,
  F extends CommandForm = CommandForm,
> {
  readonly module: NativeModule;
  readonly form: F;
  readonly args: A;
  readonly _result?: R;
  readonly _error?: E;
}

interface Answer<T> {
  readonly _answer?: T;
}
function answers<T>(): Answer<T> {
  return {};
}

function plain<R, const A extends readonly ArgDecl[]>(module: NativeModule, _result: Answer<R>, ...args: A) {
  return { module, form: 'plain', args } as CommandDecl<A, R, never, 'plain'>;
}
function fallible<R, E, const A extends readonly ArgDecl[]>(
  module: NativeModule,
  _result: Answer<R>,
  _error: Answer<E>,
  ...args: A
) {
  return { module, form: 'result', args } as CommandDecl<A, R, E, 'result'>;
}

const nothing = answers<null>();
const code = answers<ErrorCode>();
const walkingPadMode = enumeration('WalkingPadMode', WALKING_PAD_MODES);

/** The native commands in the native table's order. */
export const COMMANDS = {
  ftms_connect: fallible('ftms', nothing, code),
  ftms_is_connected: plain('ftms', answers<boolean>()),
  ftms_disconnect: fallible('ftms', nothing, code),
  ftms_get_state: plain('ftms', answers<FTMSTreadmillState | null>()),
  ftms_get_machine_features: plain('ftms', answers<FTMSMachineFeature[] | null>()),
  ftms_get_target_setting_features: plain('ftms', answers<FTMSTargetSettingFeature[] | null>()),
  ftms_get_supported_speed_range: plain('ftms', answers<FTMSSupportedSpeedRange | null>()),
  ftms_send_reset: fallible('ftms', nothing, code),
  ftms_send_stop: fallible('ftms', nothing, code),
  ftms_send_pause: fallible('ftms', nothing, code),
  ftms_send_start: fallible('ftms', nothing, code),
  ftms_send_set_target_speed: fallible('ftms', nothing, code, arg('speed', f64)),
  walking_pad_connect: fallible('walking_pad', nothing, code),
  walking_pad_is_connected: plain('walking_pad', answers<boolean>()),
  walking_pad_get_status: plain('walking_pad', answers<WalkingPadStatus | null>()),
  walking_pad_disconnect: fallible('walking_pad', nothing, code),
  walking_pad_set_mode: fallible('walking_pad', nothing, code, arg('mode', walkingPadMode)),
  walking_pad_start_belt: fallible('walking_pad', nothing, code),
  walking_pad_set_speed: fallible('walking_pad', nothing, code, arg('speed', f32)),
  walking_pad_stop_belt: fallible('walking_pad', nothing, code),
  walking_pad_get_supported_speed_range: plain('walking_pad', answers<WalkingPadSupportedSpeedRange | null>()),
  stop_osc_server: plain('osc', nothing),
  start_osc_server: plain('osc', answers<string | null>(), arg('serviceName', text)),
  osc_send_command: fallible(
    'osc',
    answers<true>(),
    code,
    arg('addr', text),
    arg('oscAddr', text),
    arg('types', list(enumeration('SupportedOscType', SUPPORTED_OSC_TYPES))),
    arg('values', list(text)),
  ),
  set_osc_receive_address_whitelist: plain('osc', nothing, arg('whitelist', list(text))),
  get_vrchat_osc_address: plain('osc', answers<string | null>()),
  get_vrchat_oscquery_address: plain('osc', answers<string | null>()),
  get_vrchat_osc_available: plain('osc', answers<boolean>()),
  set_vrchat_avatar_parameters: plain(
    'osc',
    answers<true>(),
    arg('addresses', list(text)),
    arg('types', list(enumeration('SupportedOscType', SUPPORTED_OSC_TYPES))),
    arg('values', list(text)),
  ),
  openvr_status: plain('openvr', answers<OpenVRStatus>()),
  game_input_set_treadmill_speed: plain('game_input', nothing, arg('speed', f32)),
  game_input_set_treadmill_max_speed: plain('game_input', nothing, arg('speed', f32)),
  game_input_set_autowalk: plain('game_input', nothing, arg('enabled', boolean)),
  game_input_center_hmd_yaw: plain('game_input', nothing),
  game_input_compensate_hmd_yaw: plain('game_input', nothing, arg('enabled', boolean)),
  game_input_set_speed_multiplier: plain('game_input', nothing, arg('multiplier', f32)),
  game_input_set_input_mode: plain('game_input', nothing, arg('mode', enumeration('InputMode', INPUT_MODES))),
  game_input_get_input_mode: plain('game_input', answers<InputMode>()),
  game_input_virtual_gamepad_connect: fallible('game_input', nothing, answers<ConnectGamepadError>()),
  game_input_virtual_gamepad_disconnect: plain('game_input', nothing),
  ws_send_message: fallible('ws', nothing, answers<string>(), arg('clientId', text), arg('msg', text)),
  ws_disconnect_clients: plain('ws', nothing),
  ws_start_server: fallible('ws', nothing, answers<WebSocketServerStartError>(), arg('port', u16)),
  ws_stop_server: fallible('ws', nothing, answers<WebSocketServerStopError>()),
  ws_get_server_status: plain('ws', answers<WebSocketServerStatus>()),
  ws_get_server_port: plain('ws', answers<number>()),
  open_devtools_for_window: plain('desktop_tools', nothing, arg('windowLabel', text)),
  show_path_in_file_manager: plain('desktop_tools', nothing, arg('path', text)),
} as const;

export type CommandName = keyof typeof COMMANDS;
type DeclOf<N extends CommandName> = (typeof COMMANDS)[N];

type ValuesOf<A extends readonly ArgDecl[]> = {
  -readonly [I in keyof A]: A[I] extends ArgDecl<string, infer T> ? T : never;
};
/** The arguments of a command in declaration order. */
export type ArgsOf<N extends CommandName> = ValuesOf<DeclOf<N>['args']>;
/** The argument object of a command, keyed as the native side reads it. */
export type ArgObjectOf<N extends CommandName> = {
  [D in DeclOf<N>['args'][number] as D['key']]: D extends ArgDecl<string, infer T> ? T : never;
};
/** What the command answers on success. */
export type AnswerOf<N extends CommandName> = DeclOf<N> extends CommandDecl<readonly ArgDecl[], infer R> ? R : never;
/** The error value of a result-form command. */
export type ErrorOf<N extends CommandName> =
  DeclOf<N> extends CommandDecl<readonly ArgDecl[], unknown, infer E> ? E : never;

/** Calls a native command with its argument object; rejects as the native side refuses. */
export function callCommand<N extends CommandName>(name: N, args: ArgObjectOf<N>): Promise<AnswerOf<N>> {
  return invoke<AnswerOf<N>>(name, args as Record<string, unknown>);
}
