import { LitElement, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';
import { ALL_STEPS_LIT, type StepIndicators } from './panel-values';

const CHEVRON_COLORS = ['rgb(96, 165, 250)', 'rgb(248, 92, 35)', 'rgb(244, 114, 182)'];

/** The step count, three chevrons that walk along with the steps, and "STEPS". */
@customElement('app-lcd-step-counter')
export class AppLcdStepCounter extends LitElement {
  static styles = [sharedStyles, css`
    :host { display: block; width: 100%; height: 100%; }
    .box {
      width: 100%; height: 100%; border: 2px solid white; border-radius: 0.75rem; color: white;
      display: flex; flex-direction: column; align-items: center; justify-content: space-between; line-height: 1;
      padding: 0.15em 0;
    }
    .count { font-size: 1.25em; font-weight: 300; }
    .chevrons { display: flex; }
    .chevrons span { font-size: 1.35em; line-height: 0.8; transform: rotate(90deg); transition: opacity 0.15s; }
    .chevrons .off { opacity: 0.15; }
    .caption { font-size: 1.25em; font-weight: 600; }
  `];

  @property({ type: Number }) steps = 0;
  @property({ attribute: false }) stepIndicators: StepIndicators = ALL_STEPS_LIT;

  render() {
    return html`<div class="box">
      <div class="count">${this.steps}</div>
      <div class="chevrons">${CHEVRON_COLORS.map((color, i) => html`<span
        class="material-symbols-outlined ${this.stepIndicators[i] ? '' : 'off'}" style="color: ${color}">drag_indicator</span>`)}</div>
      <div class="caption">STEPS</div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-lcd-step-counter': AppLcdStepCounter;
  }
}
