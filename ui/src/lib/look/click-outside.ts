// `clickOutside`: reports clicks and context-menu presses anywhere in the document outside the
// element it is put on. The composed path is checked, so a press inside the element's shadow
// tree counts as inside. The event is never stopped or prevented: other handlers still see it.
import { noChange } from 'lit';
import { AsyncDirective, type ElementPart, PartType, type PartInfo, directive } from 'lit/async-directive.js';

export type ClickOutsideHandler = (event: MouseEvent) => void;

const EVENTS = ['click', 'contextmenu'] as const;

class ClickOutsideDirective extends AsyncDirective {
  private element: Element | undefined;
  private handler: ClickOutsideHandler | undefined;
  private listeningOn: Document | undefined;

  constructor(part: PartInfo) {
    super(part);
    if (part.type !== PartType.ELEMENT) throw new Error('clickOutside belongs on an element');
  }

  render(_handler: ClickOutsideHandler) {
    return noChange;
  }

  update(part: ElementPart, [handler]: [ClickOutsideHandler]) {
    this.element = part.element;
    this.handler = handler;
    if (this.isConnected) this.listen();
    return noChange;
  }

  private readonly onEvent = (event: Event) => {
    if (this.element && !event.composedPath().includes(this.element)) this.handler?.(event as MouseEvent);
  };

  private listen(): void {
    if (this.listeningOn || !this.element) return;
    this.listeningOn = this.element.ownerDocument;
    for (const name of EVENTS) this.listeningOn.addEventListener(name, this.onEvent);
  }

  protected disconnected(): void {
    for (const name of EVENTS) this.listeningOn?.removeEventListener(name, this.onEvent);
    this.listeningOn = undefined;
  }

  protected reconnected(): void {
    this.listen();
  }
}

export const clickOutside = directive(ClickOutsideDirective);
