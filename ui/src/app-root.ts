import { LitElement, css, html } from 'lit';
import { customElement, state } from 'lit/decorators.js';

/** The page's root element. Views of later parts render here by route ("" or "settings"). */
@customElement('app-root')
export class AppRoot extends LitElement {
  static styles = css`
    :host { display: block; height: 100%; width: 100%; overflow: hidden; }
  `;

  @state() private route = location.pathname.replace(/^\/+|\/+$/g, '').replace(/^index\.html$/, '');

  render() {
    return html`<div data-route=${this.route}></div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-root': AppRoot;
  }
}
