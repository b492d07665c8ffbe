import { LitElement, type TemplateResult, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { deepEqual } from '../lib/equal';
import { sharedStyles } from '../lib/shared-styles';
import { StreamController } from '../lib/stream-controller';
import type { ColorStyle } from './control-colors';
import { PressTracker } from './control-maths';
import {
  type AnalogId,
  type ButtonId,
  type ControlViewManager,
  type ControlViewState,
  INITIAL_CONTROL_VIEW_STATE,
} from './control-view-manager';
import './app-control-indicator-led';
import './app-round-dial-control';
import './app-square-button-control';
import './app-vertical-slider-control';

type Shown = Pick<
  ControlViewState,
  | 'targetSpeedDial'
  | 'maxSpeedDial'
  | 'walkMultiplierSlider'
  | 'yawLockIndicator'
  | 'walkIndicator'
  | 'inputXInputIndicator'
  | 'inputOscIndicator'
>;

function shown(s: ControlViewState): Shown {
  return {
    targetSpeedDial: s.targetSpeedDial,
    maxSpeedDial: s.maxSpeedDial,
    walkMultiplierSlider: s.walkMultiplierSlider,
    yawLockIndicator: s.yawLockIndicator,
    walkIndicator: s.walkIndicator,
    inputXInputIndicator: s.inputXInputIndicator,
    inputOscIndicator: s.inputOscIndicator,
  };
}

/**
 * The pad below the display: keys, lamps, the two dials and the walk slider. A key's action
 * fires once, on release over it or on leaving it while held; the manager decides the rest.
 */
@customElement('app-control-view-control-pad')
export class AppControlViewControlPad extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: block; position: relative; }
    .pad {
      display: grid; padding-top: 1em;
      grid-template-columns: 1fr 4.5em 2em 4.5em 2em 4.5em 2em 4.5em 1fr;
      grid-template-rows: 2em 4.5em 2em 4.5em 2em 4.5em 2em 4.5em;
    }
    .shade { position: absolute; inset: 0; pointer-events: none; box-shadow: inset 0 1em 2em -1em rgba(0, 0, 0, 0.75); }
    .cell { min-width: 0; min-height: 0; position: relative; }
    .split { display: grid; grid-template-rows: 1fr 1fr; gap: 0.25em; }
    .small { font-size: 0.75rem; line-height: 1; }
    .caption { display: flex; align-items: center; justify-content: center; gap: 0.35em; color: rgb(27, 27, 27); }
    .title { display: flex; align-items: flex-end; justify-content: center; padding-bottom: 0.3em; color: rgb(27, 27, 27); }
    .key { font-size: 0.875rem; line-height: 1.1; font-weight: 600; width: 100%; height: 100%; display: flex; }
    .key.top { align-items: flex-start; justify-content: center; text-align: center; }
    .key.middle { align-items: center; justify-content: center; }
    .key.corner { align-items: flex-start; justify-content: flex-start; }
    .key.corner .material-symbols-outlined { font-size: 1.125rem; }
    .key.near-black { color: rgb(3, 7, 18); }
    .group {
      display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 0.4em;
      color: rgb(55, 65, 81);
    }
    .group .text { writing-mode: vertical-rl; transform: rotate(180deg); font-size: 0.75rem; line-height: 1; white-space: nowrap; color: rgb(27, 27, 27); font-weight: 600; }
    .bracket { width: 0.4em; border-color: rgb(55, 65, 81); border-style: solid; border-width: 0; }
    .group.left .bracket { border-left-width: 1px; margin-left: 0.4em; }
    .group.right .bracket { border-right-width: 1px; margin-right: 0.4em; }
    .bracket.first { border-top-width: 1px; }
    .bracket.last { border-bottom-width: 1px; }
    .slider { transform: translateY(-1rem); }
    .mark {
      position: absolute; left: 50%; top: 50%; transform: translate(calc(-50% - 2.25rem), calc(-50% - 1.25rem - 1rem)) rotate(-90deg);
      pointer-events: none; display: flex; align-items: center; font-weight: 700; font-size: 0.75rem; color: rgb(27, 27, 27);
    }
    .mark .material-symbols-outlined { font-size: 0.875rem; color: rgb(102, 102, 102); }
    .inputs { display: flex; flex-direction: column; align-items: flex-end; justify-content: center; gap: 0.3em; transform: translateY(-25%); }
    .inputs div { display: flex; align-items: center; gap: 0.35em; }
  `,
  ];

  @property({ attribute: false }) manager!: ControlViewManager;

  private readonly record = new StreamController<Shown>(
    this,
    () => this.manager.select(shown, deepEqual),
    shown(INITIAL_CONTROL_VIEW_STATE),
  );
  private readonly presses = new PressTracker<ButtonId>(
    (id) => void this.manager.onPressButton(id),
    (id) => void this.manager.onReleaseButton(id),
  );

  render() {
    const s = this.record.value;
    return html`<div class="pad">
      ${this.group('TREADMILL', 'left', '3.5rem', '1 / 2', '1 / 6')}
      ${this.cell('2 / 3', '2 / 3', this.key('TREADMILL_START', 'PRIMARY', html`START`, 'top'))}
      ${this.cell('2 / 3', '4 / 5', this.key('TREADMILL_STOP', 'DARKGRAY', html`STOP`, 'top'))}
      ${this.group('YAW LOCK', 'left', '2.5rem', '1 / 2', '6 / 9')}
      ${this.split(
        '2 / 3',
        '6 / 7',
        html`<div class="caption small"><app-control-indicator-led .active=${s.yawLockIndicator}></app-control-indicator-led>YAW LOCK</div>`,
        this.key('YAWLOCK_TOGGLE', 'DARK', html`LOCK`, 'middle'),
      )}
      ${this.split('2 / 3', '8 / 9', this.key('YAWLOCK_CENTER', 'DARK', html`CENTER`, 'middle'), html`<div class="caption small">YAW</div>`)}

      ${this.cell('4 / 5', '1 / 2', html`<div class="title small">TARGET SP.</div>`)}
      ${this.cell('4 / 5', '2 / 3', this.dial('TARGET_SPEED', 'PRIMARY', s.targetSpeedDial))}
      ${this.cell('4 / 5', '4 / 5', this.key('TARGET_SPEED_UP', 'DARK', this.icon('add'), 'corner'))}
      ${this.cell('4 / 5', '6 / 7', this.key('TARGET_SPEED_DOWN', 'DARK', this.icon('remove'), 'corner'))}
      ${this.split('4 / 5', '8 / 9', this.key('UNITS_SWITCH', 'DARKGRAY', html`SWITCH`, 'middle'), html`<div class="caption small">UNITS</div>`)}

      ${this.cell('6 / 7', '1 / 2', html`<div class="title small">MAX SP.</div>`)}
      ${this.cell('6 / 7', '2 / 3', this.dial('MAX_SPEED', 'DARK', s.maxSpeedDial))}
      ${this.cell('6 / 7', '4 / 5', this.key('MAX_SPEED_UP', 'DARK', this.icon('add'), 'corner'))}
      ${this.cell('6 / 7', '6 / 7', this.key('MAX_SPEED_DOWN', 'DARK', this.icon('remove'), 'corner'))}
      ${this.split('6 / 7', '8 / 9', this.key('RESET_STATS', 'LIGHTGRAY', html`RESET`, 'middle'), html`<div class="caption small">STATS</div>`)}

      ${this.cell(
        '8 / 9',
        '1 / 2',
        html`<div class="title small caption"><app-control-indicator-led
        .active=${s.walkIndicator}></app-control-indicator-led>WALK</div>`,
      )}
      ${this.cell('8 / 9', '2 / 3', this.key('AUTOWALK_TOGGLE', 'DARKGRAY', html`AUTO<br>WALK`, 'top'))}
      ${this.cell(
        '8 / 9',
        '4 / 7',
        html`<app-vertical-slider-control class="slider" data-id="WALK_MULTIPLIER"
        .value=${s.walkMultiplierSlider} @value-change=${(e: CustomEvent<number>) => this.analog('WALK_MULTIPLIER', e.detail)}>
        </app-vertical-slider-control><div class="mark">1.0<span class="material-symbols-outlined">clear</span></div>`,
      )}
      ${this.cell(
        '8 / 9',
        '7 / 8',
        html`<div class="inputs small">
        <div>XINPUT<app-control-indicator-led data-id="XINPUT_LED" .active=${s.inputXInputIndicator}></app-control-indicator-led></div>
        <div>OSC<app-control-indicator-led data-id="OSC_LED" .active=${s.inputOscIndicator}></app-control-indicator-led></div>
      </div>`,
      )}
      ${this.split('8 / 9', '8 / 9', this.key('INPUT_SWITCH', 'LIGHT', html`SWITCH`, 'middle near-black'), html`<div class="caption small">INPUT</div>`)}
      ${this.group('AUTO WALK', 'right', '9.3rem', '9 / 10', '1 / 9', 'transform: translateY(0.5rem)')}
    </div><div class="shade"></div>`;
  }

  private cell(column: string, row: string, content: TemplateResult): TemplateResult {
    return html`<div class="cell" style="grid-column: ${column}; grid-row: ${row}">${content}</div>`;
  }

  private split(column: string, row: string, upper: TemplateResult, lower: TemplateResult): TemplateResult {
    return html`<div class="cell split" style="grid-column: ${column}; grid-row: ${row}">${upper}${lower}</div>`;
  }

  private key(id: ButtonId, color: ColorStyle, caption: TemplateResult, place: string): TemplateResult {
    return html`<app-square-button-control data-id=${id} colorStyle=${color}
        @mousedown=${(e: MouseEvent) => {
          if (e.button === 0) this.presses.down(id);
        }}
        @mouseup=${() => this.presses.upOrLeave(id)} @mouseleave=${() => this.presses.upOrLeave(id)}>
      <div class="key ${place}">${caption}</div>
    </app-square-button-control>`;
  }

  private icon(name: string): TemplateResult {
    return html`<span class="material-symbols-outlined">${name}</span>`;
  }

  private dial(id: AnalogId, color: ColorStyle, value: number): TemplateResult {
    return html`<app-round-dial-control data-id=${id} colorStyle=${color} .value=${value}
      @value-change=${(e: CustomEvent<number>) => this.analog(id, e.detail)}></app-round-dial-control>`;
  }

  private analog(id: AnalogId, value: number): void {
    void this.manager.onSetAnalogValue(id, value);
  }

  /** A caption turned to read upwards between two bracket lines. */
  private group(
    text: string,
    side: 'left' | 'right',
    bracket: string,
    column: string,
    row: string,
    extra = '',
  ): TemplateResult {
    return html`<div class="cell group ${side} small" style="grid-column: ${column}; grid-row: ${row}; ${extra}">
      <div class="bracket first" style="height: ${bracket}"></div>
      <div class="text">${text}</div>
      <div class="bracket last" style="height: ${bracket}"></div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-control-view-control-pad': AppControlViewControlPad;
  }
}
