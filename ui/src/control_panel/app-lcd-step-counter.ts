import { LitElement, type PropertyValues, css, html } from 'lit';
import { customElement, property, state } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';
import { ALL_STEPS_LIT, type StepIndicators } from './panel-values';

const CHEVRON_COLORS = ['rgb(96, 165, 250)', 'rgb(248, 92, 35)', 'rgb(244, 114, 182)'];

/**
 * A chevron that changes passes through half its change for this long: a fade drawn in two
 * frames. The page draws without a compositor, so each frame of a CSS transition redrew the
 * display, some nine times for each step walked.
 */
export const CHEVRON_FADE_STEP_MS = 75;
const NONE_FADING: readonly boolean[] = [false, false, false];

/** The step count, three chevrons that walk along with the steps, and "STEPS". */
@customElement('app-lcd-step-counter')
export class AppLcdStepCounter extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; width: 100%; height: 100%; }
    .box {
      width: 100%; height: 100%; border: 2px solid white; border-radius: 0.75rem; color: white;
      display: flex; flex-direction: column; align-items: center; justify-content: space-between; line-height: 1;
      padding: 0.15em 0;
    }
    .count { font-size: 1.25em; font-weight: 300; }
    .chevrons { display: flex; }
    .chevrons span { font-size: 1.35em; line-height: 0.8; transform: rotate(90deg); }
    .chevrons .off { opacity: 0.15; }
    .chevrons .half { opacity: 0.575; }
    .caption { font-size: 1.25em; font-weight: 600; }
  `,
  ];

  @property({ type: Number }) steps = 0;
  @property({ attribute: false }) stepIndicators: StepIndicators = ALL_STEPS_LIT;
  /** The chevrons halfway through a change, for one fade step. */
  @state() private fading: readonly boolean[] = NONE_FADING;
  private fadeTimer: ReturnType<typeof setTimeout> | undefined;

  disconnectedCallback(): void {
    super.disconnectedCallback();
    clearTimeout(this.fadeTimer);
  }

  protected willUpdate(changed: PropertyValues<this>): void {
    const before = changed.get('stepIndicators');
    if (!before) return;
    this.fading = before.map((lit, i) => lit !== this.stepIndicators[i]);
    clearTimeout(this.fadeTimer);
    this.fadeTimer = setTimeout(() => (this.fading = NONE_FADING), CHEVRON_FADE_STEP_MS);
  }

  render() {
    const look = (i: number) => (this.fading[i] ? 'half' : this.stepIndicators[i] ? '' : 'off');
    return html`<div class="box">
      <div class="count">${this.steps}</div>
      <div class="chevrons">${CHEVRON_COLORS.map(
        (color, i) => html`<span
        class="material-symbols-outlined ${look(i)}" style="color: ${color}">drag_indicator</span>`,
      )}</div>
      <div class="caption">STEPS</div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-lcd-step-counter': AppLcdStepCounter;
  }
}
