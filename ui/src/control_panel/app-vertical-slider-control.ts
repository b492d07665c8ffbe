import { LitElement, css, html } from 'lit';
import { customElement, property, query } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';
import { sliderDragValue, sliderThumbPercent, sliderWheelValue } from './control-maths';
import { PageDrag } from './page-drag';

/**
 * A vertical slider, −1 at the bottom, 0 in the middle, 1 at the top, reporting each value it
 * is moved to (`value-change`). A value set from outside moves the thumb without a report.
 */
@customElement('app-vertical-slider-control')
export class AppVerticalSliderControl extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; width: 100%; height: 100%; }
    .slider { position: relative; width: 100%; height: 100%; display: flex; align-items: center; justify-content: center; }
    .centre-line {
      position: absolute; left: 50%; top: 50%; width: 3rem; height: 0.03125em; background: black;
      transform: translate(-50%, -50%);
    }
    .track, .guide { position: absolute; left: 50%; top: 8.335%; height: 83.33%; transform: translateX(-50%); }
    .track {
      width: 0.5rem; border-radius: 9999px; background: black;
      box-shadow: 0.0625em 0.0625em 0.15em rgba(255, 255, 255, 0.8);
    }
    .guide { width: 1.75rem; cursor: pointer; }
    .thumb {
      position: absolute; left: 50%; top: var(--thumb); width: 1.75rem; height: 1.75rem; border-radius: 9999px;
      transform: translate(-50%, -50%); background: rgb(102, 102, 102); transition: top 0.1s;
      box-shadow: 0 0.15em 0.35em rgba(0, 0, 0, 0.55), 0 0.05em 0.1em rgba(0, 0, 0, 0.5),
        inset 0.05em 0.05em 0.1em rgba(255, 255, 255, 0.35), inset -0.05em -0.05em 0.12em rgba(0, 0, 0, 0.35);
    }
    .thumb::after {
      content: ''; position: absolute; inset: 0; border-radius: inherit; pointer-events: none;
      background: radial-gradient(circle at 30% 25%, rgba(255, 255, 255, 0.3), rgba(255, 255, 255, 0) 60%);
    }
    .dragging .thumb { transition: none; }
  `,
  ];

  @property({ type: Number }) value = 0;
  private dragValue = 0;
  @query('.guide') private guide!: HTMLElement;
  private readonly drag = new PageDrag(this, (event) => this.dragTo(event.clientY));

  render() {
    const shown = this.drag.dragging ? this.dragValue : this.value;
    return html`<div class="slider ${this.drag.dragging ? 'dragging' : ''}" @wheel=${this.onWheel}>
      <div class="centre-line"></div>
      <div class="track" @mousedown=${this.startDrag}></div>
      <div class="guide" @mousedown=${this.startDrag}>
        <div class="thumb" style="--thumb: ${sliderThumbPercent(shown)}%"></div>
      </div>
    </div>`;
  }

  private startDrag(event: MouseEvent): void {
    if (event.button !== 0) return;
    event.preventDefault();
    this.drag.start();
    this.dragTo(event.clientY);
  }

  private dragTo(pointerY: number): void {
    const box = this.guide.getBoundingClientRect();
    const value = sliderDragValue(pointerY, box.top, box.height);
    this.dragValue = value;
    this.value = value;
    this.emit(value);
  }

  private onWheel(event: WheelEvent): void {
    event.preventDefault();
    this.value = sliderWheelValue(this.value, event.deltaY);
    this.emit(this.value);
  }

  private emit(value: number): void {
    this.dispatchEvent(new CustomEvent<number>('value-change', { detail: value }));
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-vertical-slider-control': AppVerticalSliderControl;
  }
}
