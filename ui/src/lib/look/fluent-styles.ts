// The settings page's look: flat rows of translucent white layers over the window's backdrop,
// grouped under headers, with toggles, buttons, fields and the select box. One CSSResult that
// the page and the select box both adopt, after the shared styles (fonts, icon classes).
import { css } from 'lit';

/** Shadow level n: two shadows offset n/2 px down with a blur of n px. */
const shadow1 = css`0 0.5px 1px #00000047, 0 0.5px 1px #00000024`;
const shadow28 = css`0 14px 28px #00000047, 0 14px 28px #00000024`;

export const fluentStyles = css`
  /* The page's reset does not reach into shadow roots. */
  *, ::before, ::after { box-sizing: border-box; }
  button, input { font: inherit; color: inherit; background: transparent; border: 0 solid; margin: 0; }
  .fluent-container {
    margin: 0 auto; width: 100%; height: 100%; max-width: 64rem; padding: 1.25rem;
    font-size: 14px; color: white; overflow-y: auto; scrollbar-gutter: auto;
  }
  .fluent-group-header { font-weight: 600; margin-bottom: 0.5rem; }
  .fluent-group-header:not(:first-child) { margin-top: 2rem; }

  .fluent-row {
    display: flex; flex-direction: row; align-items: center; padding: 1rem; border-radius: 0.25rem;
    background-color: rgb(255 255 255 / 5%); box-shadow: ${shadow1}; transition: all 0.2s ease;
  }
  .fluent-row:not(:first-child) { margin-top: 0.375rem; }
  .fluent-row.clickable { cursor: default; transition: all 0.1s; }
  .fluent-row.clickable:hover { background-color: rgb(255 255 255 / 10%); }
  .fluent-row.clickable:active { background-color: rgb(255 255 255 / 5%); opacity: 0.8; }
  .fluent-row.indented { padding-left: 3.5rem; }
  .fluent-row.indented .fluent-row-icon { margin-left: -2.5rem; }
  .fluent-row.alert-warning { background-color: rgb(255 170 0 / 25%); }
  .fluent-row.alert-error { background-color: rgb(255 67 67 / 25%); }

  .fluent-row-group:not(:first-child) { margin-top: 0.375rem; }
  .fluent-row-group > .fluent-row { margin-top: 0; }
  .fluent-row-group > .fluent-row:not(:last-child) { margin-bottom: 1px; }
  .fluent-row-group > .fluent-row:not(:first-child) { border-top-left-radius: 0; border-top-right-radius: 0; }
  .fluent-row-group > .fluent-row:not(:last-child) { border-bottom-left-radius: 0; border-bottom-right-radius: 0; }

  .fluent-row-icon { margin-right: 1rem; display: flex; align-items: center; justify-content: center; flex-shrink: 0; }
  .fluent-row-labels { flex: 1 1 0%; min-width: 0; }
  .fluent-row-title { display: flex; flex-direction: row; align-items: center; }
  .fluent-row-subtitle { font-size: 0.85em; opacity: 0.7; }
  .fluent-row-actions { display: flex; flex-direction: row; align-items: center; flex-shrink: 0; gap: 0.5rem; }
  .fluent-row-actions .material-symbols-outlined { font-size: 1.125rem; line-height: 1.75rem; }

  .fluent-btn.secondary {
    display: flex; flex-direction: row; align-items: center; justify-content: center; cursor: default;
    border-radius: 0.25rem; border: 1px solid rgb(255 255 255 / 4%); background-color: rgb(255 255 255 / 10%);
    padding: 0.25rem 1rem; text-align: center; box-shadow: ${shadow1}; transition: all 0.1s ease;
  }
  .fluent-btn.secondary:hover { background-color: rgb(255 255 255 / 15%); }
  .fluent-btn.secondary:active { background-color: rgb(255 255 255 / 5%); }
  .fluent-btn.secondary:active > * { opacity: 0.8; }
  .fluent-btn.secondary:disabled { opacity: 0.6; }

  .fluent-input {
    display: flex; flex-direction: row; border-radius: 0.25rem; border: 1px solid rgb(255 255 255 / 4%);
    background-color: rgb(255 255 255 / 10%); padding: 0.25rem 0.5rem; transition: all 0.15s; outline: none;
  }
  .fluent-input:disabled { opacity: 0.6; }
  .fluent-input.monospaced { font-family: monospace; }
  .fluent-input[type='number'] { -moz-appearance: textfield; appearance: textfield; }
  .fluent-input[type='number']::-webkit-inner-spin-button,
  .fluent-input[type='number']::-webkit-outer-spin-button { -webkit-appearance: none; margin: 0; }

  .fluent-toggle {
    position: relative; display: inline-block; width: 40px; height: 20px; border-radius: 9999px;
    cursor: pointer; background-color: transparent; flex-shrink: 0;
  }
  .fluent-toggle input { position: absolute; opacity: 0; width: 0; height: 0; }
  .fluent-toggle .toggle-bg {
    position: absolute; inset: 0; border-radius: 9999px; border: 1px solid rgb(255 255 255 / 60%); cursor: pointer;
    transition: background-color 0.2s cubic-bezier(0.4, 0, 0.2, 1), border-color 0.2s cubic-bezier(0.4, 0, 0.2, 1);
  }
  .fluent-toggle .toggle-circle {
    position: absolute; top: 50%; left: 2px; width: 12px; height: 12px; transform: translateY(-50%);
    border-radius: 9999px; background-color: white; opacity: 0.8; box-shadow: 0 1px 2px rgb(0 0 0 / 40%);
    transition: all 0.1s cubic-bezier(0.4, 0, 0.2, 1); pointer-events: none;
  }
  .fluent-toggle input:checked + .toggle-bg { background-color: rgb(96 165 250); border-color: rgb(96 165 250); }
  .fluent-toggle input:checked ~ .toggle-circle { left: 24px; background-color: black; }
  .fluent-toggle:hover { background-color: rgb(255 255 255 / 5%); }
  .fluent-toggle:hover .toggle-circle { width: 14px; height: 14px; }
  .fluent-toggle:hover input:checked ~ .toggle-circle { left: 22px; }
  .fluent-toggle:hover input:checked + .toggle-bg { box-shadow: inset 0 0 0 20px rgb(0 0 0 / 10%); }
  .fluent-toggle:active { background-color: rgb(255 255 255 / 8%); }
  .fluent-toggle:active .toggle-circle { width: 17px; height: 14px; }
  .fluent-toggle:active input:checked ~ .toggle-circle { left: 19px; }
  .fluent-toggle:active input:checked + .toggle-bg { box-shadow: inset 0 0 0 20px rgb(0 0 0 / 20%); }

  .fluent-select-box {
    display: flex; flex-direction: row; align-items: center; justify-content: center; cursor: default;
    border-radius: 0.25rem; border: 1px solid rgb(255 255 255 / 4%); background-color: rgb(255 255 255 / 10%);
    padding: 0.25rem 0.5rem 0.25rem 1rem; box-shadow: ${shadow1}; transition: all 0.1s ease; white-space: nowrap;
  }
  .fluent-select-box:hover { background-color: rgb(255 255 255 / 15%); }
  .fluent-select-box:active { background-color: rgb(255 255 255 / 5%); }
  .fluent-select-box .arrow { font-size: 0.875rem; opacity: 0.6; margin-left: 1rem; }
  .fluent-select-box-dropdown {
    position: absolute; top: 0; right: 0; z-index: 10; border-radius: 0.25rem; padding: 0.375rem;
    background-color: color-mix(in srgb, white 20%, black 80%); box-shadow: ${shadow28};
  }
  .dropdown-item {
    position: relative; white-space: nowrap; border-radius: 0.25rem; padding: 0.25rem 0.75rem; transition: all 0.1s;
  }
  .dropdown-item:not(:last-child) { margin-bottom: 0.25rem; }
  .dropdown-item:hover, .dropdown-item.active { background-color: rgb(255 255 255 / 10%); }
  .dropdown-item:active { opacity: 0.6; }
  .dropdown-item::before {
    content: ''; position: absolute; left: 0; top: 25%; height: 50%; width: 0; border-radius: 9999px;
    background-color: rgb(96 165 250); transition: all 0.15s;
  }
  .dropdown-item.active::before { width: 0.15rem; }
  .dropdown-item:active::before { top: 33.333%; height: 33.333%; }

`;
