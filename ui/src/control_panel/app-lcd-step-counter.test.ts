// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppLcdStepCounter, CHEVRON_FADE_STEP_MS } from './app-lcd-step-counter';
import type { StepIndicators } from './panel-values';

let counter: AppLcdStepCounter;
let renders: number;

function looks(): string[] {
  return [...counter.shadowRoot!.querySelectorAll('.chevrons span')].map((span) =>
    span.classList.contains('half') ? 'half' : span.classList.contains('off') ? 'off' : 'lit',
  );
}

beforeEach(async () => {
  vi.useFakeTimers();
  counter = document.createElement('app-lcd-step-counter');
  renders = 0;
  const render = counter.render.bind(counter);
  counter.render = () => (renders++, render());
  document.body.append(counter);
  await counter.updateComplete;
});
afterEach(() => {
  counter.remove();
  vi.useRealTimers();
});

describe('the step chevrons', () => {
  it('fade in two steps: the chevrons that change are half lit for one step, then as asked; two drawings per change', async () => {
    expect(looks()).toEqual(['lit', 'lit', 'lit']);
    const before = renders;
    counter.stepIndicators = [false, false, true] as StepIndicators;
    await counter.updateComplete;
    expect(looks()).toEqual(['half', 'half', 'lit']);
    await vi.advanceTimersByTimeAsync(CHEVRON_FADE_STEP_MS);
    await counter.updateComplete;
    expect(looks()).toEqual(['off', 'off', 'lit']);
    expect(renders - before).toBe(2);

    // A change during a fade starts the next from where the chevrons were asked to be.
    counter.stepIndicators = [true, false, false] as StepIndicators;
    await counter.updateComplete;
    await vi.advanceTimersByTimeAsync(CHEVRON_FADE_STEP_MS / 2);
    counter.stepIndicators = [false, true, false] as StepIndicators;
    await counter.updateComplete;
    expect(looks()).toEqual(['half', 'half', 'off']);
    await vi.advanceTimersByTimeAsync(CHEVRON_FADE_STEP_MS);
    await counter.updateComplete;
    expect(looks()).toEqual(['off', 'lit', 'off']);
  });

  it('draw once for a new count alone', async () => {
    const before = renders;
    counter.steps = 12;
    await counter.updateComplete;
    await vi.advanceTimersByTimeAsync(CHEVRON_FADE_STEP_MS);
    expect(renders - before).toBe(1);
    expect(looks()).toEqual(['lit', 'lit', 'lit']);
  });
});
