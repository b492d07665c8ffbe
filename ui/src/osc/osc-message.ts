// OSC messages as the UI handles them: each value typed by its kind. The native side delivers
// every value as text.
import type { OSCMessage } from '../bridge/models';

export type OscValue =
  | { kind: 'int'; value: number }
  | { kind: 'float'; value: number }
  | { kind: 'string'; value: string }
  | { kind: 'boolean'; value: boolean };

export type OscKind = OscValue['kind'];

export interface OscMessage {
  address: string;
  values: OscValue[];
}

/** The typed message; throws for a value of a kind the UI does not convert. */
export function fromNativeMessage(message: OSCMessage): OscMessage {
  return {
    address: message.address,
    values: message.values.map(({ kind, value }): OscValue => {
      const text = value ?? '';
      switch (kind) {
        case 'int':
          return { kind, value: Number.parseInt(text, 10) };
        case 'float':
          return { kind, value: Number.parseFloat(text) };
        case 'string':
          return { kind, value: text };
        case 'boolean':
          return { kind, value: text === 'true' };
        default:
          throw new Error(`Unsupported OSC value type: ${kind}`);
      }
    }),
  };
}

/** The text form the native send takes: numbers shortest round-trip, booleans "true"/"false". */
export function valueText(value: OscValue): string {
  return String(value.value);
}

export function sameValue(a: OscValue, b: OscValue): boolean {
  return a.kind === b.kind && a.value === b.value;
}
