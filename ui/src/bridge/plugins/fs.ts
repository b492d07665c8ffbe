// The file system, within the application's data and log folders. Paths are relative to
// `baseDir` or absolute; anything outside the two folders is refused with "forbidden path: ".
// Writes are on disk when they resolve, and `rename` is atomic, so write-then-rename saves.
import { invoke } from '../ipc';
import { fromBytes, toBytes } from './channel';

export type BaseDirectory = 'AppData' | 'AppLog';
export interface FsOptions {
  baseDir?: BaseDirectory;
}
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since the Unix epoch. */
  mtime: number;
  atime: number;
  ctime: number;
  mode: number;
  readonly: boolean;
}

const at = (path: string, options: FsOptions = {}) => ({ path, baseDir: options.baseDir ?? null });

export const exists = (path: string, options?: FsOptions) => invoke<boolean>('plugin:fs|exists', at(path, options));

export const mkdir = (path: string, options: FsOptions & { recursive?: boolean } = {}) =>
  invoke<void>('plugin:fs|mkdir', { ...at(path, options), recursive: options.recursive ?? false });

export const readTextFile = (path: string, options?: FsOptions) =>
  invoke<string>('plugin:fs|read_text_file', at(path, options));

export const readTextFileLines = (path: string, options?: FsOptions) =>
  invoke<string[]>('plugin:fs|read_text_file_lines', at(path, options));

export const writeTextFile = (path: string, contents: string, options?: FsOptions) =>
  invoke<void>('plugin:fs|write_text_file', { ...at(path, options), contents });

export const readFile = async (path: string, options?: FsOptions) =>
  toBytes(await invoke<number[]>('plugin:fs|read_file', at(path, options)));

export const writeFile = (path: string, contents: Uint8Array, options?: FsOptions) =>
  invoke<void>('plugin:fs|write_file', { ...at(path, options), contents: fromBytes(contents) });

export const remove = (path: string, options: FsOptions & { recursive?: boolean } = {}) =>
  invoke<void>('plugin:fs|remove', { ...at(path, options), recursive: options.recursive ?? false });

export interface TwoPathOptions {
  oldPathBaseDir?: BaseDirectory;
  newPathBaseDir?: BaseDirectory;
}
const fromTo = (oldPath: string, newPath: string, options: TwoPathOptions = {}) => ({
  oldPath,
  newPath,
  oldPathBaseDir: options.oldPathBaseDir ?? null,
  newPathBaseDir: options.newPathBaseDir ?? null,
});

/** One rename(2): the new name holds either the old file or the new one, never a mix. */
export const rename = (oldPath: string, newPath: string, options?: TwoPathOptions) =>
  invoke<void>('plugin:fs|rename', fromTo(oldPath, newPath, options));

export const copyFile = (fromPath: string, toPath: string, options?: TwoPathOptions) =>
  invoke<void>('plugin:fs|copy_file', fromTo(fromPath, toPath, options));

export const readDir = (path: string, options?: FsOptions) =>
  invoke<DirEntry[]>('plugin:fs|read_dir', at(path, options));

export const stat = (path: string, options?: FsOptions) => invoke<FileInfo>('plugin:fs|stat', at(path, options));

/** Like stat, but a link is described itself instead of what it points to. */
export const lstat = (path: string, options?: FsOptions) => invoke<FileInfo>('plugin:fs|lstat', at(path, options));
