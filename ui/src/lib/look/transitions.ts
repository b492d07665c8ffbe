// Show-and-hide transitions for content rendered on a condition: `presence(shown, content,
// kind)` renders `content()` while `shown` holds. Content that appears later than the first
// render plays its entry; content taken away plays its exit first and is removed after it, and
// comes back at once when shown again meanwhile.
//   fade: opacity from 0 to the element's own over 0.15 s ease, and back.
//   vshrink: height, minimum height, opacity and the vertical margins and paddings from 0 to
//            their natural values over 0.2 s ease, and back.
import { nothing, noChange } from 'lit';
import { AsyncDirective, type ChildPart, directive } from 'lit/async-directive.js';

export type TransitionKind = 'fade' | 'vshrink';

const DURATION_MS: Record<TransitionKind, number> = { fade: 150, vshrink: 200 };
const SHRUNK_PROPERTIES = ['height', 'minHeight', 'marginTop', 'marginBottom', 'paddingTop', 'paddingBottom'] as const;

function frames(element: Element, kind: TransitionKind): [Keyframe, Keyframe] {
  const style = getComputedStyle(element);
  if (kind === 'fade') return [{ opacity: 0 }, { opacity: style.opacity }];
  const hidden: Keyframe = { opacity: 0, overflow: 'hidden' };
  const natural: Keyframe = { opacity: style.opacity, overflow: 'hidden' };
  for (const property of SHRUNK_PROPERTIES) {
    hidden[property] = '0px';
    natural[property] = style[property];
  }
  return [hidden, natural];
}

function play(element: Element, kind: TransitionKind, entering: boolean): Animation | undefined {
  if (typeof element.animate !== 'function') return undefined;
  const [hidden, natural] = frames(element, kind);
  return element.animate(entering ? [hidden, natural] : [natural, hidden], {
    duration: DURATION_MS[kind],
    easing: 'ease',
    // An exit holds its end until the element is removed, so it does not flash back.
    fill: entering ? 'none' : 'forwards',
  });
}

class PresenceDirective extends AsyncDirective {
  private shown = false;
  private rendered = false;
  private part: ChildPart | undefined;
  private leaving: Animation[] = [];

  render(shown: boolean, content: () => unknown, _kind: TransitionKind = 'vshrink') {
    return shown ? content() : nothing;
  }

  update(part: ChildPart, [shown, content, kind = 'vshrink']: [boolean, () => unknown, TransitionKind?]) {
    this.part = part;
    const wasShown = this.shown;
    const firstRender = !this.rendered;
    this.shown = shown;
    this.rendered = true;
    if (shown) {
      const interrupted = this.stopLeaving();
      if (!wasShown && !firstRender && !interrupted) queueMicrotask(() => this.enter(kind));
      return content();
    }
    if (!wasShown) return nothing;
    const animations = this.elements().flatMap((element) => play(element, kind, false) ?? []);
    if (animations.length === 0) return nothing;
    this.leaving = animations;
    Promise.all(animations.map((a) => a.finished)).then(
      () => {
        if (this.leaving !== animations) return;
        this.leaving = [];
        if (!this.shown) this.setValue(nothing);
      },
      () => undefined, // cancelled: shown again
    );
    return noChange;
  }

  private stopLeaving(): boolean {
    if (this.leaving.length === 0) return false;
    for (const animation of this.leaving) animation.cancel();
    this.leaving = [];
    return true;
  }

  private enter(kind: TransitionKind): void {
    if (!this.shown || !this.isConnected) return;
    for (const element of this.elements()) play(element, kind, true);
  }

  private elements(): Element[] {
    const found: Element[] = [];
    const end = this.part?.endNode ?? null;
    for (let node = this.part?.startNode?.nextSibling ?? null; node && node !== end; node = node.nextSibling) {
      if (node instanceof Element) found.push(node);
    }
    return found;
  }
}

export const presence = directive(PresenceDirective);
