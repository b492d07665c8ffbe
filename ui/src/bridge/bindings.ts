// One binding per native command, named in lowerCamelCase after it, taking its arguments in
// order; and one accessor per native event. A result-form binding resolves with the
// command's refusal as {status: "error", error}; a plain binding rejects with it.
import { type AnswerOf, type ArgsOf, COMMANDS, type CommandName, type ErrorOf } from './commands';
import { EVENTS, type EventName, type PayloadOf } from './events';
import { type NativeEvent, type UnlistenFn, emit, invoke, listen } from './ipc';

export type CommandResult<T, E = unknown> = { status: 'ok'; data: T } | { status: 'error'; error: E };

type SnakeToCamel<S extends string> = S extends `${infer H}_${infer T}` ? `${H}${Capitalize<SnakeToCamel<T>>}` : S;
type KebabToCamel<S extends string> = S extends `${infer H}-${infer T}` ? `${H}${Capitalize<KebabToCamel<T>>}` : S;

type BindingOf<N extends CommandName> = (
  ...args: ArgsOf<N>
) => Promise<(typeof COMMANDS)[N]['form'] extends 'result' ? CommandResult<AnswerOf<N>, ErrorOf<N>> : AnswerOf<N>>;

export type Bindings = { [N in CommandName as SnakeToCamel<N>]: BindingOf<N> };

function camel(name: string, separator: string): string {
  return name
    .split(separator)
    .map((word, i) => (i === 0 ? word : word[0].toUpperCase() + word.slice(1)))
    .join('');
}

/** Turns a command's refusal into an "error" result; a script error object still rejects. */
export function asResult<T, E>(call: Promise<T>): Promise<CommandResult<T, E>> {
  return call.then(
    (data) => ({ status: 'ok' as const, data }),
    (error: unknown) => {
      if (error instanceof Error) throw error;
      return { status: 'error' as const, error: error as E };
    },
  );
}

/** The data of an "ok" result; an "error" result throws its bare error value. */
export async function unwrapResult<T, E>(result: Promise<CommandResult<T, E>>): Promise<T> {
  const settled = await result;
  if (settled.status === 'error') throw settled.error;
  return settled.data;
}

function makeBindings(): Bindings {
  const table: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
  for (const [name, decl] of Object.entries(COMMANDS)) {
    const keys = decl.args.map((a) => a.key);
    table[camel(name, '_')] = (...values: unknown[]) => {
      const call = invoke(name, Object.fromEntries(keys.map((key, i) => [key, values[i]])));
      return decl.form === 'result' ? asResult(call) : call;
    };
  }
  return table as unknown as Bindings;
}

export const commands: Bindings = makeBindings();

export interface EventAccessor<P> {
  /** Follows the event from any source; resolves with the function that ends it. */
  listen(handler: (event: NativeEvent<P>) => void): Promise<UnlistenFn>;
  /** As `listen`, but ends itself before the first delivery is handed on. */
  once(handler: (event: NativeEvent<P>) => void): Promise<UnlistenFn>;
  /** Sends the event from the UI to every listener. */
  emit(payload: P): Promise<void>;
}

export type EventAccessors = { [N in EventName as KebabToCamel<N>]: EventAccessor<PayloadOf<N>> };

function accessor<P>(name: string): EventAccessor<P> {
  return {
    listen: (handler) => listen<P>(name, handler),
    once: async (handler) => {
      let done = false;
      let stop: UnlistenFn | undefined;
      stop = await listen<P>(name, (event) => {
        if (done) return;
        done = true;
        stop?.();
        handler(event);
      });
      if (done) stop();
      return stop;
    },
    emit: (payload) => emit(name, payload),
  };
}

export const events: EventAccessors = Object.fromEntries(
  Object.keys(EVENTS).map((name) => [camel(name, '-'), accessor(name)]),
) as unknown as EventAccessors;
