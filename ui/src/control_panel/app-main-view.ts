import { LitElement, html } from 'lit';
import { customElement } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';

/** The main window's page (the control panel); a placeholder until the panel is built. */
@customElement('app-main-view')
export class AppMainView extends LitElement {
  static styles = [sharedStyles];

  render() {
    return html``;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-main-view': AppMainView;
  }
}
