// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AppRoundDialControl } from './app-round-dial-control';
import './app-round-dial-control';

let dial: AppRoundDialControl;
let emitted: number[];

function angle(): string {
  return (dial.shadowRoot!.querySelector('.dial') as HTMLElement).style.getPropertyValue('--angle');
}

function mouse(target: EventTarget, type: string, clientY: number) {
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, composed: true, button: 0, clientY }));
}

beforeEach(async () => {
  dial = document.createElement('app-round-dial-control');
  dial.value = 0.2;
  emitted = [];
  dial.addEventListener('value-change', (e) => emitted.push((e as CustomEvent<number>).detail));
  document.body.append(dial);
  await dial.updateComplete;
});
afterEach(() => dial.remove());

describe('the rotary dial', () => {
  it('turns under the pointer while dragged anywhere in the page, then shows its input again', async () => {
    mouse(dial.shadowRoot!.querySelector('.dial')!, 'mousedown', 500);
    mouse(document, 'mousemove', 420);
    mouse(document, 'mousemove', 350);
    await dial.updateComplete;
    expect(emitted.map((v) => v.toFixed(3))).toEqual(['0.467', '0.700']);
    expect(angle()).toBe(`${0.7 * 300 + 120}deg`);
    // The manager refused the value: no new input arrives, and the release shows the input.
    mouse(document, 'mouseup', 350);
    await dial.updateComplete;
    expect(angle()).toBe(`${0.2 * 300 + 120}deg`);
    mouse(document, 'mousemove', 100);
    expect(emitted).toHaveLength(2);
  });

  it('asks for a notch on the wheel without moving until its input changes', async () => {
    dial.shadowRoot!.querySelector('.dial')!.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, bubbles: true }));
    await dial.updateComplete;
    expect(emitted).toEqual([0.225]);
    expect(angle()).toBe(`${0.2 * 300 + 120}deg`);
  });
});
