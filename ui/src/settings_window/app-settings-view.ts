import { LitElement, html } from 'lit';
import { customElement } from 'lit/decorators.js';
import { sharedStyles } from '../lib/shared-styles';

/** The settings window's page; a placeholder until the settings view is built. */
@customElement('app-settings-view')
export class AppSettingsView extends LitElement {
  static styles = [sharedStyles];

  render() {
    return html``;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-settings-view': AppSettingsView;
  }
}
