// @vitest-environment happy-dom
import { LitElement, html } from 'lit';
import { customElement } from 'lit/decorators.js';
import { BehaviorSubject } from 'rxjs';
import { afterEach, describe, expect, it } from 'vitest';
import { ServiceController, provideServices } from './service-provider';
import { StreamController } from './stream-controller';

interface Services {
  speed: BehaviorSubject<number>;
}

@customElement('test-speed-view')
class SpeedView extends LitElement {
  private readonly services = new ServiceController<Services>(this);
  private readonly speed = new StreamController(this, () => this.services.services.speed, -1);
  renders = 0;

  render() {
    this.renders++;
    return html`<span>${this.speed.value}</span>`;
  }
}

@customElement('test-outer-view')
class OuterView extends LitElement {
  render() {
    return html`<test-speed-view></test-speed-view>`;
  }
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the service provider', () => {
  it('gives an element, however deep in shadow roots, the services of the nearest provider', async () => {
    const speed = new BehaviorSubject(2);
    const provider = document.createElement('div');
    provideServices(provider, { speed });
    document.body.append(provider);
    const outer = document.createElement('test-outer-view') as OuterView;
    provider.append(outer);
    await outer.updateComplete;
    const view = outer.shadowRoot!.querySelector('test-speed-view') as SpeedView;
    await view.updateComplete;
    expect(view.shadowRoot!.textContent).toBe('2');
    const renders = view.renders;
    speed.next(2);
    speed.next(3);
    await view.updateComplete;
    expect([view.shadowRoot!.textContent, view.renders]).toEqual(['3', renders + 1]);
  });

  it('fails loudly for an element with no provider above it', () => {
    const errors: unknown[] = [];
    const view = document.createElement('test-speed-view');
    const onError = (event: ErrorEvent) => {
      errors.push(event.error);
      event.preventDefault();
    };
    window.addEventListener('error', onError);
    try {
      document.body.append(view);
    } catch (error) {
      errors.push(error);
    } finally {
      window.removeEventListener('error', onError);
    }
    expect(String(errors[0])).toContain('<test-speed-view> found no service provider above it');
  });
});
