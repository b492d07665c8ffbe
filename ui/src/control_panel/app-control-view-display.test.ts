// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettableModel } from '../testing/settable-model';
import { type ControlViewManager, type ControlViewState, INITIAL_CONTROL_VIEW_STATE } from './control-view-manager';
import { AppControlViewDisplay, BOOT_MS } from './app-control-view-display';

let records: SettableModel<ControlViewState>;
let display: AppControlViewDisplay;
let renders: number;

function digits(field: string): string {
  const value = display.shadowRoot!.querySelector(`[data-field=${field}]`) as HTMLElement & { value: number };
  return String(value.value);
}

beforeEach(async () => {
  vi.useFakeTimers();
  records = new SettableModel<ControlViewState>({ ...INITIAL_CONTROL_VIEW_STATE, maxSpeed: 10 });
  display = document.createElement('app-control-view-display');
  display.manager = records as unknown as ControlViewManager;
  renders = 0;
  const render = display.render.bind(display);
  display.render = () => (renders++, render());
  document.body.append(display);
  await display.updateComplete;
});
afterEach(() => {
  display.remove();
  vi.useRealTimers();
});

describe('the LCD', () => {
  it("shows the boot record for 2100 ms, then the manager's record", async () => {
    records.set({ currentSpeed: 1.2 });
    await vi.advanceTimersByTimeAsync(BOOT_MS - 1);
    await display.updateComplete;
    expect([digits('current'), digits('max')]).toEqual(['8.8', '8.8']);
    await vi.advanceTimersByTimeAsync(1);
    await display.updateComplete;
    expect([digits('current'), digits('max')]).toEqual(['1.2', '10']);
  });

  it('renders only when something it shows changes', async () => {
    await vi.advanceTimersByTimeAsync(BOOT_MS);
    await display.updateComplete;
    const before = renders;
    // Fields of the pad, and speed changes below the shown decimal, draw nothing.
    // Each change is awaited: Lit would fold changes made together into one render anyway.
    const changes: Array<Partial<ControlViewState>> = [
      { targetSpeedDial: 0.3 },
      { walkMultiplierSlider: 0.5 },
      { walkIndicator: true },
      { appVersion: '0.2.6' },
      { currentSpeed: 1.96 },
      { currentSpeed: 1.97 },
      { currentSpeed: 2.04 },
    ];
    for (const change of changes) {
      records.set(change);
      await display.updateComplete;
    }
    expect(renders - before).toBe(1); // 0 → 2.0
    records.set({ currentSpeed: 2.05 });
    await display.updateComplete;
    expect(renders - before).toBe(2);
    expect(digits('current')).toBe('2.1');
  });
});
