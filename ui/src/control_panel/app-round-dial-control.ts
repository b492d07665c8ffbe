import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';
import { COLOR_STYLES, type ColorStyle } from './control-colors';
import { dialAngle, dialDragValue, dialWheelValue } from './control-maths';
import { PageDrag } from './page-drag';

/**
 * A rotary dial, 0..1 from seven o'clock through twelve to five. Dragging up turns it up and
 * reports each value (`value-change`); while dragging it shows its own value, otherwise its
 * input, so a value the manager refuses springs back when the drag ends. A wheel notch only
 * asks: the dial moves when a new input arrives.
 */
@customElement('app-round-dial-control')
export class AppRoundDialControl extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; width: 100%; height: 100%; cursor: ns-resize; }
    .dial { position: relative; width: 100%; height: 100%; }
    .ring, .knob {
      position: absolute; border-radius: 9999px; overflow: hidden; background: var(--dial-color);
    }
    .ring {
      inset: 0;
      box-shadow: 0 0.1em 0.25em rgba(0, 0, 0, 0.45), inset 0.05em 0.05em 0.1em rgba(255, 255, 255, 0.3),
        inset -0.05em -0.05em 0.12em rgba(0, 0, 0, 0.35);
    }
    .knob {
      inset: 25%;
      box-shadow: 0 0.2em 0.45em rgba(0, 0, 0, 0.6), 0 0.05em 0.1em rgba(0, 0, 0, 0.5),
        inset 0.05em 0.05em 0.1em rgba(255, 255, 255, 0.35), inset -0.05em -0.05em 0.12em rgba(0, 0, 0, 0.35);
    }
    .turning {
      position: absolute; inset: 0; transform: rotate(var(--angle)); transition: transform 0.05s;
    }
    .dragging .turning { transition: none; }
    .highlight {
      position: absolute; inset: 0; pointer-events: none; border-radius: inherit;
      background: radial-gradient(circle at 30% 25%, rgba(255, 255, 255, 0.25), rgba(255, 255, 255, 0) 55%),
        linear-gradient(145deg, rgba(255, 255, 255, 0.12), rgba(0, 0, 0, 0.15));
    }
    .mark {
      position: absolute; right: 0; top: 50%; transform: translateY(-50%) rotate(90deg);
      color: black; opacity: 0.2; font-size: 1.5em;
    }
    .mark.light { color: white; }
  `,
  ];

  @property() colorStyle: ColorStyle = 'PRIMARY';
  @property({ type: Number }) value = 0;
  private dragValue = 0;
  private lastY = 0;
  private readonly drag = new PageDrag(this, (event) => {
    const dy = event.clientY - this.lastY;
    this.lastY = event.clientY;
    this.dragValue = dialDragValue(this.dragValue, dy);
    this.requestUpdate();
    this.emit(this.dragValue);
  });

  private get shown(): number {
    return this.drag.dragging ? this.dragValue : this.value;
  }

  render() {
    const color = COLOR_STYLES[this.colorStyle];
    return html`<div class="dial ${this.drag.dragging ? 'dragging' : ''}" style="--dial-color: ${color}; --angle: ${dialAngle(this.shown)}deg"
        @mousedown=${this.startDrag} @wheel=${this.onWheel}>
      <div class="ring">
        <div class="turning noise">
          <span class="mark material-symbols-outlined ${this.colorStyle === 'DARK' ? 'light' : ''}">arrow_drop_up</span>
        </div>
        <div class="highlight"></div>
      </div>
      <div class="knob"><div class="turning noise"></div><div class="highlight"></div></div>
    </div>`;
  }

  private startDrag(event: MouseEvent): void {
    if (event.button !== 0) return;
    event.preventDefault();
    this.dragValue = this.value;
    this.lastY = event.clientY;
    this.drag.start();
  }

  private onWheel(event: WheelEvent): void {
    event.preventDefault();
    this.emit(dialWheelValue(this.shown, event.deltaY));
  }

  private emit(value: number): void {
    this.dispatchEvent(new CustomEvent<number>('value-change', { detail: value }));
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-round-dial-control': AppRoundDialControl;
  }
}
