// The shell's dialogs, modal to the calling window. Each resolves when the user has answered.
import { invoke } from '../ipc';

export type DialogKind = 'info' | 'warning' | 'error';
export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}
export interface AskOptions extends MessageOptions {
  cancelLabel?: string;
}
export interface FileFilter {
  name: string;
  extensions: string[];
}
export interface OpenOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: FileFilter[];
}
export interface SaveOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** A message with one button; resolves when the dialog is closed. */
export const message = (text: string, options: MessageOptions = {}) =>
  invoke<void>('plugin:dialog|message', { message: text, ...options });

/** A yes/no question: true for yes. */
export const ask = (text: string, options: AskOptions = {}) =>
  invoke<boolean>('plugin:dialog|ask', { message: text, ...options });

/** An OK/cancel question: true for OK. */
export const confirm = (text: string, options: AskOptions = {}) =>
  invoke<boolean>('plugin:dialog|confirm', { message: text, ...options });

/** The chosen path (paths with `multiple`), or null when the user cancelled. */
export function open(options: OpenOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenOptions): Promise<string | null>;
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { ...options });
}

/** The path to save to, or null when the user cancelled. */
export const save = (options: SaveOptions = {}) => invoke<string | null>('plugin:dialog|save', { ...options });
