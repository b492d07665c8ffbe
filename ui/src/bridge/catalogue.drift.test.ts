/// <reference types="node" />
// The UI's catalogue against the native tables, as `quelmo-console --list` prints them. A
// command of a module still pending may be missing natively; everything else must match
// exactly: names, argument keys and their types, the event names, and the form of each event's
// payload (the console's sample of each event held against a schema that the compiler ties to
// the payload type of events.ts and models.ts).
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as v from 'valibot';
import { describe, expect, expectTypeOf, it } from 'vitest';
import { type ArgObjectOf, type ArgsOf, COMMANDS, type CommandName, NATIVE_MODULES_PENDING } from './commands';
import { EVENTS, type EventName, type PayloadOf } from './events';
import {
  FTMS_MACHINE_STATUS_TYPES,
  OPENVR_STATUSES,
  OSC_VALUE_KINDS,
  WALKING_PAD_BELT_STATES,
  WALKING_PAD_MODES,
  WEB_SOCKET_SERVER_STATUSES,
} from './models';

interface NativeTables {
  commands: Array<{ name: string; args: Array<{ key: string; type: unknown }> }>;
  events: string[];
  event_samples: Record<string, unknown>;
}

// Each payload's schema must give the payload type the catalogue declares (the compiler holds
// them together); strict objects refuse a field the native side adds and miss one it drops.
const featureNames = v.nullable(
  v.array(v.custom<`${string}Supported`>((x) => typeof x === 'string' && x.endsWith('Supported'))),
);
const speedRange = v.strictObject({ min_speed: v.number(), max_speed: v.number(), min_step: v.number() });
const clientId = v.strictObject({ client_id: v.string() });
const PAYLOADS: { [N in EventName]: v.GenericSchema<unknown, PayloadOf<N>> } = {
  'ftms-device-connection-status-updated-event': v.boolean(),
  'ftms-device-state-updated-event': v.strictObject({
    status: v.strictObject({ type: v.picklist(FTMS_MACHINE_STATUS_TYPES), params: v.optional(v.unknown()) }),
    speed: v.number(),
    total_distance: v.number(),
    elapsed_time: v.number(),
    steps: v.nullable(v.number()),
    max_speed: v.number(),
    min_speed: v.number(),
  }),
  'ftms-device-machine-features-updated-event': featureNames,
  'ftms-device-target-setting-features-updated-event': featureNames,
  'ftms-device-supported-speed-range-updated-event': v.nullable(speedRange),
  'walking-pad-device-connection-status-updated-event': v.boolean(),
  'walking-pad-status-updated-event': v.nullable(
    v.strictObject({
      speed: v.number(),
      distance: v.number(),
      steps: v.number(),
      running_time: v.number(),
      last_set_speed: v.number(),
      belt_state: v.picklist(WALKING_PAD_BELT_STATES),
      mode: v.picklist(WALKING_PAD_MODES),
      asked_after_start: v.boolean(),
    }),
  ),
  'walking-pad-device-supported-speed-range-updated-event': v.nullable(speedRange),
  'vr-chat-osc-address-updated-event': v.nullable(v.string()),
  'vr-chat-osc-query-address-updated-event': v.nullable(v.string()),
  'vr-chat-osc-available-updated-event': v.boolean(),
  'osc-message-received-event': v.strictObject({
    address: v.string(),
    values: v.array(v.strictObject({ kind: v.picklist(OSC_VALUE_KINDS), value: v.nullable(v.string()) })),
  }),
  'open-vr-status-updated-event': v.picklist(OPENVR_STATUSES),
  'web-socket-received-message-event': v.strictObject({ client_id: v.string(), message: v.string() }),
  'web-socket-client-connected-event': clientId,
  'web-socket-client-disconnected-event': clientId,
  'web-socket-server-status-updated-event': v.picklist(WEB_SOCKET_SERVER_STATUSES),
  'web-socket-server-port-updated-event': v.number(),
};

function nativeTables(): NativeTables {
  const root = fileURLToPath(new URL('../../..', import.meta.url));
  const console =
    process.env.QUELMO_CONSOLE ?? `${root}build/${process.env.QUELMO_PRESET ?? 'debug'}/tests/tools/quelmo-console`;
  if (!existsSync(console)) {
    throw new Error(`${console} is missing: build the native side first (or set QUELMO_CONSOLE)`);
  }
  return JSON.parse(execFileSync(console, ['--list'], { encoding: 'utf8' })) as NativeTables;
}

const native = nativeTables();
const catalogue = Object.entries(COMMANDS).map(([name, decl]) => ({
  name,
  module: decl.module,
  args: decl.args.map((a) => ({ key: a.key, type: a.type.wire })),
}));

describe('the command catalogue against the native table', () => {
  it('names every native command, with the same argument keys and types', () => {
    const ours = new Map(catalogue.map((c) => [c.name, c.args]));
    const drift = native.commands
      .filter((c) => JSON.stringify(ours.get(c.name)) !== JSON.stringify(c.args))
      .map((c) => ({ name: c.name, native: c.args, catalogue: ours.get(c.name) ?? 'missing' }));
    expect(drift).toEqual([]);
  });

  it('lacks natively only commands of pending modules', () => {
    const theirs = new Set(native.commands.map((c) => c.name));
    const missing = catalogue.filter((c) => !theirs.has(c.name) && !NATIVE_MODULES_PENDING.includes(c.module));
    expect(missing.map((c) => c.name)).toEqual([]);
  });

  it('keeps the native order for the commands both sides have', () => {
    const theirs = new Set(native.commands.map((c) => c.name));
    expect(catalogue.map((c) => c.name).filter((n) => theirs.has(n))).toEqual(native.commands.map((c) => c.name));
  });

  it('has the 48 commands and types their arguments from the same declaration', () => {
    expect(catalogue.length).toBe(48);
    expectTypeOf<ArgsOf<'ws_send_message'>>().toEqualTypeOf<[string, string]>();
    expectTypeOf<ArgObjectOf<'walking_pad_set_mode'>>().toEqualTypeOf<{ mode: 'Automatic' | 'Manual' | 'Standby' }>();
    expectTypeOf<ArgsOf<'ftms_connect'>>().toEqualTypeOf<[]>();
    expectTypeOf<'nonexistent'>().not.toMatchTypeOf<CommandName>();
  });
});

describe('the event catalogue against the native registry', () => {
  it('holds exactly the native event names', () => {
    expect(Object.keys(EVENTS).sort()).toEqual([...native.events].sort());
    expect(native.events.length).toBe(18);
  });

  it('reads every native payload in the form the catalogue declares', () => {
    const drift = native.events.flatMap((name): Array<{ name: string; sample: unknown; issues: string[] }> => {
      const sample = native.event_samples[name];
      if (sample === undefined) return [{ name, sample, issues: ['no native sample (tests/tools/event_samples.cpp)'] }];
      const schema = (PAYLOADS as Record<string, v.GenericSchema | undefined>)[name];
      if (!schema) return [{ name, sample, issues: ['no payload form in the catalogue'] }];
      const checked = v.safeParse(schema, sample);
      return checked.success
        ? []
        : [{ name, sample, issues: checked.issues.map((i) => `${v.getDotPath(i) ?? ''}: ${i.message}`) }];
    });
    expect(drift).toEqual([]);
  });
});
