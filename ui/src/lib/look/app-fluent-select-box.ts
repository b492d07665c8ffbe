// A drop-down select box: a button showing the current choice and, while open, the list of
// choices over it. It reports each new choice the user makes as "selected-change" (detail: the
// id); a parent's new `selected` only redraws the label.
import { LitElement, css, html } from 'lit';
import { customElement, property, query, state } from 'lit/decorators.js';
import { sharedStyles } from '../shared-styles';
import { clickOutside } from './click-outside';
import { fluentStyles } from './fluent-styles';
import { presence } from './transitions';

export interface SelectOption {
  id: string;
  label: string;
}

export type SelectedChangeEvent = CustomEvent<string>;

@customElement('app-fluent-select-box')
export class AppFluentSelectBox extends LitElement {
  static styles = [
    sharedStyles,
    fluentStyles,
    css`
      :host { position: relative; display: block; }
      .fluent-select-box.hidden { opacity: 0; }
    `,
  ];

  @property({ attribute: false }) options: readonly SelectOption[] = [];
  @property() selected: string | undefined;
  @state() dropdownOpen = false;
  @query('.fluent-select-box-dropdown') private dropdown: HTMLElement | null | undefined;

  get selectedOption(): SelectOption | undefined {
    return this.options.find((option) => option.id === this.selected);
  }

  /**
   * Opens or closes the list a moment later, never inside the click that asked: the click
   * must have gone by before the open list's click-outside watch begins.
   */
  toggleDropdown(): void {
    setTimeout(() => (this.dropdownOpen = !this.dropdownOpen), 1);
  }

  selectOption(id: string): void {
    const previous = this.selected;
    this.selected = id;
    if (id !== previous)
      this.dispatchEvent(new CustomEvent('selected-change', { detail: id, bubbles: true, composed: true }));
    this.dropdownOpen = false;
  }

  clickOutsideDropdown(): void {
    this.dropdownOpen = false;
  }

  protected updated(): void {
    this.keepDropdownOnScreen();
  }

  // The list opens down and to the left of the button's right edge; where that leaves the
  // window it flips up, then to the right.
  private keepDropdownOnScreen(): void {
    const list = this.dropdown;
    if (!list || typeof list.getBoundingClientRect !== 'function') return;
    const view = this.ownerDocument.defaultView;
    const box = list.getBoundingClientRect();
    if (view && box.bottom > view.innerHeight && box.height > 0)
      Object.assign(list.style, { top: 'auto', bottom: '0' });
    if (box.left < 0) Object.assign(list.style, { right: 'auto', left: '0' });
  }

  render() {
    const current = this.selectedOption;
    return html`
      <div class="fluent-select-box ${this.dropdownOpen ? 'hidden' : ''}" @click=${() => this.toggleDropdown()}>
        ${current ? html`<span> ${current.label} </span>` : ''}
        <span class="material-symbols-outlined arrow">keyboard_arrow_down</span>
      </div>
      ${presence(
        this.dropdownOpen,
        () => html`
        <div class="fluent-select-box-dropdown" ${clickOutside(() => this.clickOutsideDropdown())}>
          ${this.options.map(
            (option) => html`
            <div class="dropdown-item ${option.id === this.selected ? 'active' : ''}"
              @click=${() => this.selectOption(option.id)}>${option.label}</div>`,
          )}
        </div>`,
        'fade',
      )}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'app-fluent-select-box': AppFluentSelectBox;
  }
}
