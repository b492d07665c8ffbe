// The UI's log: records go to the shell's log plug-in with the caller's place in the sources,
// and the native log comes back into the webview console.
import { type UnlistenFn, listen } from './ipc';
import { logRecord } from './shell';

type Level = 2 | 3 | 4 | 5;

/**
 * The place of the function that called a log function, from the stack of an error made two
 * frames below it: "fn@file:line:col", or undefined when the stack does not tell. V8 stacks
 * begin with "Error" and say "at fn (file:line:col)"; WebKit's list "fn@file:line:col" frames.
 */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  const lines = stack.split('\n');
  if (stack.startsWith('Error')) {
    const line = lines[3]?.trim();
    if (!line) return undefined;
    const named = /^at (.+) \((.+):(\d+):(\d+)\)$/.exec(line);
    if (named) return `${named[1]}@${named[2]}:${named[3]}:${named[4]}`;
    const anonymous = /^at (.+):(\d+):(\d+)$/.exec(line);
    if (anonymous) return `<anonymous>@${anonymous[1]}:${anonymous[2]}:${anonymous[3]}`;
    return undefined;
  }
  const frames = lines
    .map((line) => {
      const at = line.indexOf('@');
      return at < 0 ? ['', line] : [line.slice(0, at), line.slice(at + 1)];
    })
    .filter(([fn, place]) => fn !== '' && place !== '[native code]');
  const caller = frames[2];
  return caller ? caller.filter((part) => part !== '').join('@') : undefined;
}

/** The place of the caller of the log function that calls this. */
function locate(): string | undefined {
  try {
    return callerLocation(new Error().stack);
  } catch {
    return undefined;
  }
}

/** Whether the native log keeps records of this level; without the shell's word, every level. */
function kept(level: Level): boolean {
  return level >= (globalThis.window?.__QUELMO_IPC__?.logLevel ?? 0);
}

// Logging never fails its caller: a record the shell does not take goes to the console.
function send(level: Level, message: string, location: string | undefined): Promise<void> {
  return logRecord(level, message, location).catch((error: unknown) => {
    console.error('could not log:', message, error);
  });
}

// Each log function finds its caller's place itself, before any call in tail position: WebKit
// drops the frame of a function whose last act is a call (proper tail calls in strict code).
// A record the native log would drop is not sent at all (Debug lines at the Info level).
export function logDebug(message: string): Promise<void> {
  if (!kept(2)) return Promise.resolve();
  return send(2, message, locate());
}
export function logInfo(message: string): Promise<void> {
  return send(3, message, locate());
}
export function logWarn(message: string): Promise<void> {
  return send(4, message, locate());
}
export function logError(message: string): Promise<void> {
  return send(5, message, locate());
}

// ESC or CSI, intermediate characters, optional numeric parameters, one final character.
const ANSI_ESCAPE = /[\u001B\u009B][[()#;?]*(?:\d{1,4}(?:;\d{0,4})*)?[\dA-ORZcf-nqry=><]/g;

export function stripAnsi(text: string): string {
  return text.replace(ANSI_ESCAPE, '');
}

/** Prints one native log record to the console function of its level (1 Trace to 5 Error). */
export function printNativeRecord(level: number, message: string): void {
  const clean = stripAnsi(message);
  switch (level) {
    case 1:
      return console.log(clean);
    case 2:
      return console.debug(clean);
    case 3:
      return console.info(clean);
    case 4:
      return console.warn(clean);
    case 5:
      return console.error(clean);
    default:
      throw new Error(`unknown log level ${level}`);
  }
}

/** Mirrors every native log record into this page's console. */
export function attachLogConsole(): Promise<UnlistenFn> {
  return listen<{ level: number; message: string }>('log://log', (event) => {
    try {
      printNativeRecord(event.payload.level, event.payload.message);
    } catch (error) {
      console.error(error);
    }
  });
}
