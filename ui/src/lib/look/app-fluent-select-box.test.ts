// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type AppFluentSelectBox, type SelectOption } from './app-fluent-select-box';
import './app-fluent-select-box';

const OPTIONS: SelectOption[] = [
  { id: 'FTMS', label: 'Generic Bluetooth (FTMS)' },
  { id: 'WALKINGPAD', label: 'WalkingPad' },
  { id: 'VIRTUAL', label: 'Virtual Device' },
];

let box: AppFluentSelectBox;
let reported: string[];

async function mount(options: SelectOption[], selected: string | undefined) {
  box = document.createElement('app-fluent-select-box');
  box.options = options;
  box.selected = selected;
  reported = [];
  box.addEventListener('selected-change', (e) => reported.push((e as CustomEvent<string>).detail));
  document.body.append(box);
  await box.updateComplete;
}

const shadow = () => box.shadowRoot!;
const button = () => shadow().querySelector<HTMLElement>('.fluent-select-box')!;
const list = () => shadow().querySelector<HTMLElement>('.fluent-select-box-dropdown');
const items = () => [...shadow().querySelectorAll<HTMLElement>('.dropdown-item')];

async function open() {
  button().click();
  // The list opens a moment after the click, never inside it.
  expect(box.dropdownOpen).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  await box.updateComplete;
  expect(list()).not.toBeNull();
}

async function settle() {
  await box.updateComplete;
}

const animate = Element.prototype.animate;
beforeEach(() => {
  vi.useFakeTimers();
  // Without animations the list goes as soon as it closes (transitions.test.ts covers the fade).
  Object.defineProperty(Element.prototype, 'animate', { value: undefined, configurable: true });
});
afterEach(() => {
  box?.remove();
  vi.useRealTimers();
  Object.defineProperty(Element.prototype, 'animate', { value: animate, configurable: true });
});

describe('app-fluent-select-box', () => {
  it('shows the chosen label, or only the arrow when the value matches no choice', async () => {
    await mount(OPTIONS, 'VIRTUAL');
    expect(button().textContent!.replace(/\s+/g, ' ').trim()).toBe('Virtual Device keyboard_arrow_down');

    box.selected = '0.75';
    await box.updateComplete;
    expect(button().textContent!.trim()).toBe('keyboard_arrow_down');
    await open();
    expect(items().map((i) => i.textContent)).toEqual(OPTIONS.map((o) => o.label));
    expect(items().filter((i) => i.classList.contains('active'))).toEqual([]);
  });

  it('reports a new choice once, and nothing for the current one; both close the list', async () => {
    await mount(OPTIONS, 'WALKINGPAD');
    await open();
    expect(items()[1].classList.contains('active')).toBe(true);
    items()[1].click();
    await settle();
    expect(list()).toBeNull();
    expect(reported).toEqual([]);

    await open();
    items()[2].click();
    await settle();
    expect(list()).toBeNull();
    expect(reported).toEqual(['VIRTUAL']);
    expect(button().textContent).toContain('Virtual Device');
  });

  it.each(['click', 'contextmenu'])('a %s outside the open list closes it; one inside does not', async (kind) => {
    await mount(OPTIONS, 'FTMS');
    await open();
    list()!.dispatchEvent(new MouseEvent(kind, { bubbles: true, composed: true }));
    await settle();
    expect(list()).not.toBeNull();

    const outside = new MouseEvent(kind, { bubbles: true, composed: true, cancelable: true });
    document.body.dispatchEvent(outside);
    await settle();
    expect(list()).toBeNull();
    expect(outside.defaultPrevented).toBe(false);
    expect(reported).toEqual([]);
  });

  it('opens an empty list panel when there are no choices', async () => {
    await mount([], undefined);
    await open();
    expect(items()).toEqual([]);
  });
});
