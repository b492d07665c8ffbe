// @vitest-environment happy-dom
import { html, render } from 'lit';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type TransitionKind, presence } from './transitions';

// Animations the test ends by hand: each records its keyframes and whether it was cancelled.
interface FakeAnimation {
  element: Element;
  frames: Keyframe[];
  cancelled: boolean;
  finish(): void;
}
let played: FakeAnimation[];
const realAnimate = Element.prototype.animate;

beforeEach(() => {
  played = [];
  Object.defineProperty(Element.prototype, 'animate', {
    configurable: true,
    value(this: Element, frames: Keyframe[]) {
      let finish!: () => void;
      let fail!: (e: Error) => void;
      const finished = new Promise<void>((resolve, reject) => ((finish = resolve), (fail = reject)));
      const record: FakeAnimation = { element: this, frames, cancelled: false, finish };
      played.push(record);
      return { finished, cancel: () => ((record.cancelled = true), fail(new Error('cancelled'))) };
    },
  });
});
afterEach(() => Object.defineProperty(Element.prototype, 'animate', { value: realAnimate, configurable: true }));

const container = document.createElement('div');
const show = (shown: boolean, kind: TransitionKind) =>
  render(html`${presence(shown, () => html`<p class="row">row</p>`, kind)}`, container);
const rows = () => container.querySelectorAll('.row').length;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('presence', () => {
  it.each<[TransitionKind, string]>([
    ['vshrink', 'height'],
    ['fade', 'opacity'],
  ])('%s: plays the entry, keeps the element through the exit, then removes it', async (kind, property) => {
    show(false, kind);
    show(true, kind);
    await flush();
    expect(rows()).toBe(1);
    expect(played).toHaveLength(1);
    expect(played[0].frames[0]).toMatchObject({ [property]: property === 'height' ? '0px' : 0 });

    show(false, kind);
    expect(rows()).toBe(1);
    expect(played).toHaveLength(2);
    expect(played[1].frames[1]).toMatchObject({ opacity: 0 });
    played[1].finish();
    await flush();
    expect(rows()).toBe(0);
  });

  it('content shown again during its exit stays, and the exit never removes it', async () => {
    show(true, 'vshrink');
    expect(played).toHaveLength(0); // the first render plays nothing
    show(false, 'vshrink');
    show(true, 'vshrink');
    expect(played[0].cancelled).toBe(true);
    await flush();
    expect(rows()).toBe(1);
  });
});
