// The application data folder behind the shell's file plug-in, in memory, with failures and
// slow operations to order.
import type { FakeNative } from './fake-native';

type Operation = 'exists' | 'read_text_file' | 'write_text_file' | 'rename' | 'mkdir' | 'remove';

export class FakeFiles {
  /** File name (relative to the folder) to contents. */
  readonly files = new Map<string, string>();
  folderCreated = false;
  private readonly failures = new Map<Operation, unknown[]>();
  private readonly holds = new Map<Operation, Array<Promise<void>>>();
  private readonly refusals: Array<{
    op: Operation;
    applies: (args: Record<string, unknown>) => boolean;
    error: unknown;
  }> = [];

  /** A file already in the folder. */
  put(name: string, contents: string): this {
    this.folderCreated = true;
    this.files.set(name, contents);
    return this;
  }

  /** The next call of `op` is refused with `error`. */
  failNext(op: Operation, error: unknown = 'I/O error'): this {
    this.failures.set(op, [...(this.failures.get(op) ?? []), error]);
    return this;
  }

  /** Every call of `op` that `applies` picks is refused with `error`, until the returned function is called. */
  refuseWhile(
    op: Operation,
    applies: (args: Record<string, unknown>) => boolean,
    error: unknown = 'I/O error',
  ): () => void {
    const refusal = { op, applies, error };
    this.refusals.push(refusal);
    return () => this.refusals.splice(this.refusals.indexOf(refusal), 1);
  }

  /** The next call of `op` waits until the returned function is called. */
  hold(op: Operation): () => void {
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    this.holds.set(op, [...(this.holds.get(op) ?? []), gate]);
    return release;
  }

  register(native: FakeNative): void {
    const op = (name: Operation, work: (args: Record<string, unknown>) => unknown) =>
      native.on(`plugin:fs|${name}`, async (args) => {
        const gate = this.holds.get(name)?.shift();
        if (gate) await gate;
        const failure = this.failures.get(name)?.shift();
        if (failure !== undefined) throw failure;
        const refusal = this.refusals.find((r) => r.op === name && r.applies(args));
        if (refusal) throw refusal.error;
        return work(args);
      });
    const inFolder = (args: Record<string, unknown>, key: string) => {
      const base = args[key === 'path' ? 'baseDir' : `${key}BaseDir`];
      if (base !== 'AppData') throw `forbidden path: ${String(args[key])}`;
      return String(args[key]);
    };
    op('exists', (args) => this.files.has(inFolder(args, 'path')));
    op('read_text_file', (args) => {
      const name = inFolder(args, 'path');
      if (!this.files.has(name)) throw `failed to read ${name}: No such file or directory`;
      return this.files.get(name);
    });
    op('write_text_file', (args) => {
      if (!this.folderCreated) throw 'failed to write: No such file or directory';
      this.files.set(inFolder(args, 'path'), String(args.contents));
      return null;
    });
    op('rename', (args) => {
      const from = inFolder(args, 'oldPath');
      const to = inFolder(args, 'newPath');
      if (!this.files.has(from)) throw `failed to rename ${from}: No such file or directory`;
      this.files.set(to, this.files.get(from)!);
      this.files.delete(from);
      return null;
    });
    op('remove', (args) => {
      const name = inFolder(args, 'path');
      if (!this.files.delete(name)) throw `failed to remove ${name}: No such file or directory`;
      return null;
    });
    op('mkdir', (args) => {
      inFolder(args, 'path');
      this.folderCreated = true;
      return null;
    });
  }
}
