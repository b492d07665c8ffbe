import { LitElement, html } from 'lit';
import { customElement } from 'lit/decorators.js';

/** The main window's page (the control panel); a placeholder until the panel is built. */
@customElement('app-main-view')
export class AppMainView extends LitElement {
  render() {
    return html``;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-main-view': AppMainView;
  }
}
