// The files the UI keeps in the application data folder, through the shell's file plug-in.
import { exists, mkdir, readTextFile, remove, rename, writeTextFile } from './plugins/fs';

export interface AppDataFiles {
  /** Whether the file is there; rejects when that cannot be told (never a false "no"). */
  exists(name: string): Promise<boolean>;
  readText(name: string): Promise<string>;
  /** Replaces the file's contents; the plug-in answers once they are on disk. */
  writeText(name: string, contents: string): Promise<void>;
  /** Renames within the folder, replacing `to` when it exists. */
  rename(from: string, to: string): Promise<void>;
  /** Removes a file. */
  remove(name: string): Promise<void>;
  /** Creates the folder itself, with any missing parents. */
  createFolder(): Promise<void>;
}

const inFolder = { baseDir: 'AppData' } as const;

export const appDataFiles: AppDataFiles = {
  exists: (name) => exists(name, inFolder),
  readText: (name) => readTextFile(name, inFolder),
  writeText: (name, contents) => writeTextFile(name, contents, inFolder),
  rename: (from, to) => rename(from, to, { oldPathBaseDir: 'AppData', newPathBaseDir: 'AppData' }),
  remove: (name) => remove(name, inFolder),
  createFolder: () => mkdir('', { ...inFolder, recursive: true }),
};
