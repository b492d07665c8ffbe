import { LitElement, css, html, nothing } from 'lit';
import { customElement, state } from 'lit/decorators.js';
import { ServiceController } from '../lib/service-provider';
import { sharedStyles } from '../lib/shared-styles';
import { type ControlPanelServices, ControlViewManager } from './control-view-manager';
import './app-control-view';

/** The main window's page: one control panel, centred in the window, with its own manager. */
@customElement('app-main-view')
export class AppMainView extends LitElement {
  static styles = [
    sharedStyles,
    css`
    :host { display: flex; width: 100%; height: 100%; align-items: center; justify-content: center; }
  `,
  ];

  private readonly services = new ServiceController<ControlPanelServices>(this);
  @state() private manager: ControlViewManager | undefined;

  connectedCallback(): void {
    super.connectedCallback();
    this.manager ??= new ControlViewManager(this.services.services);
  }

  disconnectedCallback(): void {
    super.disconnectedCallback();
    void this.manager?.dispose();
    this.manager = undefined;
  }

  render() {
    return this.manager ? html`<app-control-view .manager=${this.manager}></app-control-view>` : nothing;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-main-view': AppMainView;
  }
}
