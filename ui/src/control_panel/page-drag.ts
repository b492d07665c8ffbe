// A drag of a control follows the pointer anywhere in the page, from the press on the control
// until the button goes up anywhere; the control only says what a movement means.
import type { ReactiveController, ReactiveControllerHost } from 'lit';

export class PageDrag implements ReactiveController {
  private active = false;
  private readonly move = (event: MouseEvent) => this.onMove(event);
  private readonly up = () => this.stop();

  constructor(
    private readonly host: ReactiveControllerHost,
    private readonly onMove: (event: MouseEvent) => void,
  ) {
    host.addController(this);
  }

  get dragging(): boolean {
    return this.active;
  }

  start(): void {
    if (this.active) return;
    this.active = true;
    document.addEventListener('mousemove', this.move);
    document.addEventListener('mouseup', this.up);
    this.host.requestUpdate();
  }

  stop(): void {
    if (!this.active) return;
    this.active = false;
    document.removeEventListener('mousemove', this.move);
    document.removeEventListener('mouseup', this.up);
    this.host.requestUpdate();
  }

  hostDisconnected(): void {
    this.stop();
  }
}
