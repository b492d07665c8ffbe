/// <reference types="node" />
// The UI's catalogue against the native tables, as `quelmo-console --list` prints them. A
// command of a module still pending may be missing natively; everything else must match
// exactly: names, argument keys and their types, and the event names.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, expectTypeOf, it } from 'vitest';
import { type ArgObjectOf, type ArgsOf, COMMANDS, type CommandName, NATIVE_MODULES_PENDING } from './commands';
import { EVENTS } from './events';

interface NativeTables {
  commands: Array<{ name: string; args: Array<{ key: string; type: unknown }> }>;
  events: string[];
}

function nativeTables(): NativeTables {
  const root = fileURLToPath(new URL('../../..', import.meta.url));
  const console = process.env.QUELMO_CONSOLE ??
    `${root}build/${process.env.QUELMO_PRESET ?? 'debug'}/tests/tools/quelmo-console`;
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

  it('has the 46 commands and types their arguments from the same declaration', () => {
    expect(catalogue.length).toBe(46);
    expectTypeOf<ArgsOf<'ws_send_message'>>().toEqualTypeOf<[string, string]>();
    expectTypeOf<ArgObjectOf<'walking_pad_set_mode'>>().toEqualTypeOf<{ mode: 'Automatic' | 'Manual' | 'Standby' }>();
    expectTypeOf<ArgsOf<'ftms_connect'>>().toEqualTypeOf<[]>();
    expectTypeOf<'nonexistent'>().not.toMatchTypeOf<CommandName>();
  });
});

describe('the event catalogue against the native registry', () => {
  it('holds exactly the native event names', () => {
    expect(Object.keys(EVENTS).sort()).toEqual([...native.events].sort());
    expect(native.events.length).toBe(17);
  });
});
