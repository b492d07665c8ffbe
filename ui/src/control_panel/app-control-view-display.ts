import { LitElement, css, html } from 'lit';
import { customElement, property, queryAll } from 'lit/decorators.js';
import { type Observable, switchMap, timer } from 'rxjs';
import { deepEqual } from '../lib/equal';
import { roundHalfUp } from '../lib/numbers';
import { sharedStyles } from '../lib/shared-styles';
import { StreamController } from '../lib/stream-controller';
import type { ControlViewManager, ControlViewState } from './control-view-manager';
import { ALL_STEPS_LIT } from './panel-values';
import './app-lcd-osc-indicator';
import './app-lcd-speed-label';
import './app-lcd-speed-unit';
import './app-lcd-speed-value';
import './app-lcd-step-counter';

/** The display shows the boot record this long, then the manager's records. */
export const BOOT_MS = 2100;
/** The light-up flicker is taken off the LCD's elements this long after the first drawing. */
export const FLICKER_MS = 2000;

type Shown = Pick<
  ControlViewState,
  | 'currentSpeed'
  | 'targetSpeed'
  | 'maxSpeed'
  | 'units'
  | 'steps'
  | 'stepIndicators'
  | 'stepsSupported'
  | 'distance'
  | 'disconnectedIndicator'
  | 'connectedIndicator'
  | 'oscQueryIndicator'
  | 'runningIndicator'
  | 'pauseIndicator'
  | 'standbyIndicator'
>;

/** Every segment and lamp lit, 8.8 everywhere, and a cat where the distance goes. */
export const BOOT_RECORD: Readonly<Shown> = Object.freeze({
  currentSpeed: 8.8,
  targetSpeed: 8.8,
  maxSpeed: 8.8,
  units: 'METRIC',
  steps: 0,
  stepIndicators: ALL_STEPS_LIT,
  stepsSupported: true,
  distance: '/\u1420\uFF61\uA788\uFF61\u141F\\',
  disconnectedIndicator: true,
  connectedIndicator: true,
  oscQueryIndicator: true,
  runningIndicator: true,
  pauseIndicator: true,
  standbyIndicator: true,
});

/** What the LCD shows of a record: speeds as their one-decimal display, so a change below it draws nothing. */
function shown(s: ControlViewState): Shown {
  return {
    currentSpeed: roundHalfUp(s.currentSpeed, 1),
    targetSpeed: roundHalfUp(s.targetSpeed, 1),
    maxSpeed: roundHalfUp(s.maxSpeed, 1),
    units: s.units,
    steps: s.steps,
    stepIndicators: s.stepIndicators,
    stepsSupported: s.stepsSupported,
    distance: s.distance,
    disconnectedIndicator: s.disconnectedIndicator,
    connectedIndicator: s.connectedIndicator,
    oscQueryIndicator: s.oscQueryIndicator,
    runningIndicator: s.runningIndicator,
    pauseIndicator: s.pauseIndicator,
    standbyIndicator: s.standbyIndicator,
  };
}

const RED = 'rgb(220, 38, 38)';
const BLUE = 'rgb(96, 165, 250)';
const PRIMARY = 'rgb(248, 92, 35)';

/** The black LCD: speeds, unit, steps, distance and six status lamps, behind glass with a glow. */
@customElement('app-control-view-display')
export class AppControlViewDisplay extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; position: relative; z-index: 1; }
    .frame { display: flex; height: 13rem; background: black; }
    .strip { width: 1rem; background: #111; position: relative; }
    .strip::before { content: ''; position: absolute; inset: 0; opacity: 0.05; }
    .strip.left { border-right: 1px solid #222; }
    .strip.left::before { background: linear-gradient(to right, #fff, #333); }
    .strip.right { border-left: 1px solid #181818; }
    .strip.right::before { background: linear-gradient(to left, #fff, #333); }
    .screen { position: relative; flex: 1; min-width: 0; }
    .lcd {
      height: 100%; display: grid; grid-template-columns: repeat(4, minmax(0, 1fr));
      grid-template-rows: minmax(0, 1.1fr) minmax(0, 2fr) minmax(0, 2fr); gap: 0.75em; padding: 0.75em;
      filter: url(#lcd-glow);
    }
    .glass {
      background: linear-gradient(to top, rgba(255, 255, 255, 0) 40%, rgba(255, 255, 255, 0.15) 100%);
      clip-path: polygon(0 0, 55% 0, 45% 100%, 0 100%);
    }
    .lamps { display: flex; gap: 0.25rem; justify-content: center; align-items: center; min-width: 0; }
    .lamp {
      height: 100%; aspect-ratio: 1; display: flex; align-items: center; justify-content: center;
      transition: opacity 0.15s;
    }
    .lamp .material-symbols-outlined { font-size: 2em; }
    .lamp.small .material-symbols-outlined { font-size: 1.8em; }
    .lamp app-lcd-osc-indicator { width: 90%; height: 90%; }
    .off { opacity: 0.15; }
    /* Boot Face has only the boot face's characters: a distance falls through to Exo. */
    .distance {
      grid-column: 2 / span 2; display: flex; align-items: center; justify-content: center;
      color: white; font-family: 'Boot Face', 'Exo', sans-serif; font-size: 1.5em; line-height: 1;
      white-space: nowrap;
    }
    .steps { transition: opacity 0.15s; }
    svg.defs { position: absolute; width: 0; height: 0; }
  `,
  ];

  @property({ attribute: false }) manager!: ControlViewManager;
  @queryAll('.lcd > *, .lamp') private lcdElements!: NodeListOf<HTMLElement>;

  private readonly record = new StreamController<Shown>(
    this,
    (): Observable<Shown> => timer(BOOT_MS).pipe(switchMap(() => this.manager.select(shown, deepEqual))),
    BOOT_RECORD,
  );
  private flickerTimer: ReturnType<typeof setTimeout> | undefined;

  disconnectedCallback(): void {
    super.disconnectedCallback();
    clearTimeout(this.flickerTimer);
  }

  protected firstUpdated(): void {
    const elements = [...this.lcdElements].filter((e) => !e.classList.contains('lamps'));
    for (const element of elements) {
      const duration = 800 + Math.floor(Math.random() * 1000);
      const delay = 100 + Math.floor(Math.random() * 200);
      element.style.animation = `flicker-in-1 ${duration}ms linear ${delay}ms both`;
    }
    this.flickerTimer = setTimeout(() => {
      for (const element of elements) element.style.animation = '';
    }, FLICKER_MS);
  }

  render() {
    const s = this.record.value;
    const lamp = (lit: boolean, icon: string, color: string, small = false) =>
      html`<div class="lamp ${lit ? '' : 'off'} ${small ? 'small' : ''}" data-lamp=${icon}><span class="material-symbols-outlined"
        style="color: ${color}">${icon}</span></div>`;
    return html`<div class="frame">
      <div class="strip left"></div>
      <div class="screen">
        <svg class="defs" aria-hidden="true">
          <filter id="lcd-glow" x="-75%" y="-75%" width="300%" height="300%" color-interpolation-filters="sRGB">
            <feColorMatrix type="saturate" values="3" result="saturated"></feColorMatrix>
            <feColorMatrix in="saturated" type="matrix"
              values="1 0 0 0 0  0 1 0 0 0  0 0 1 0 0  33 33 33 101 -132" result="bright"></feColorMatrix>
            <feMorphology in="bright" operator="dilate" radius="2" result="thick"></feMorphology>
            <feGaussianBlur in="thick" stdDeviation="10" result="blurred"></feGaussianBlur>
            <feComponentTransfer in="blurred" result="light"><feFuncA type="linear" slope="0.45"></feFuncA></feComponentTransfer>
            <feMerge><feMergeNode in="light"></feMergeNode><feMergeNode in="SourceGraphic"></feMergeNode></feMerge>
          </filter>
        </svg>
        <div class="lcd">
          <div class="lamps">
            ${lamp(s.disconnectedIndicator, 'leak_remove', RED)}
            ${lamp(s.connectedIndicator, 'leak_add', BLUE)}
            <div class="lamp ${s.oscQueryIndicator ? '' : 'off'}" data-lamp="osc"><app-lcd-osc-indicator></app-lcd-osc-indicator></div>
          </div>
          <div class="distance" data-field="distance">${s.distance}</div>
          <div class="lamps">
            ${lamp(s.runningIndicator, 'play_arrow', 'white')}
            ${lamp(s.pauseIndicator, 'pause', PRIMARY)}
            ${lamp(s.standbyIndicator, 'power_settings_new', RED, true)}
          </div>
          <app-lcd-speed-label top="CURRENT" bottom="SPEED"></app-lcd-speed-label>
          <app-lcd-speed-value data-field="current" .value=${s.currentSpeed}></app-lcd-speed-value>
          <app-lcd-step-counter class="steps ${s.stepsSupported ? '' : 'off'}" .steps=${s.steps}
            .stepIndicators=${s.stepIndicators}></app-lcd-step-counter>
          <app-lcd-speed-unit data-field="unit" mode=${s.units === 'METRIC' ? 'KMPH' : 'MPH'}></app-lcd-speed-unit>
          <app-lcd-speed-label top="TARGET" bottom="SPEED"></app-lcd-speed-label>
          <app-lcd-speed-value data-field="target" .value=${s.targetSpeed}></app-lcd-speed-value>
          <app-lcd-speed-value data-field="max" .value=${s.maxSpeed}></app-lcd-speed-value>
          <app-lcd-speed-label top="MAX" bottom="SPEED"></app-lcd-speed-label>
        </div>
        <div class="overlay glass"></div>
      </div>
      <div class="strip right"></div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-control-view-display': AppControlViewDisplay;
  }
}
