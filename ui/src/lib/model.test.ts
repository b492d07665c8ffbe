import { describe, expect, it } from 'vitest';
import { Subject } from 'rxjs';
import { Model } from './model';
import { StreamController } from './stream-controller';

class Belt extends Model<{ speed: number; running: boolean; range: { min: number; max: number } }> {
  constructor() {
    super({ speed: 0, running: false, range: { min: 0, max: 6 } });
  }
  setRange(min: number, max: number) {
    return this.update('setRange', { range: { min, max } });
  }
  setSpeed(speed: number) {
    this.update('setSpeed', { speed });
  }
  toggle() {
    this.update('toggle', (s) => ({ running: !s.running }));
  }
}

describe('Model', () => {
  it('select gives the current part at once, then only its changes', () => {
    const belt = new Belt();
    const speeds: number[] = [];
    belt.select((s) => s.speed).subscribe((v) => speeds.push(v));
    belt.setSpeed(0);
    belt.toggle();
    belt.setSpeed(2.5);
    expect(speeds).toEqual([0, 2.5]);
    expect(belt.state).toEqual({ speed: 2.5, running: true, range: { min: 0, max: 6 } });
    expect(belt.lastUpdate).toBe('setSpeed');
  });

  it("publishes no state for an update that changes nothing, and keeps an equal part's object", () => {
    const belt = new Belt();
    const states: unknown[] = [];
    belt.state$.subscribe((s) => states.push(s));
    const range = belt.state.range;
    expect([belt.setRange(0, 6), belt.setRange(0, 8), belt.setRange(0, 8)]).toEqual([false, true, false]);
    belt.setSpeed(0);
    belt.setSpeed(1);
    expect(states).toHaveLength(3);
    expect(belt.state.range).not.toBe(range);
    const before = belt.state.range;
    belt.setSpeed(2);
    expect(belt.state.range).toBe(before);
  });

  it('observers of one selection share its subscription and see the latest value', () => {
    const belt = new Belt();
    let projections = 0;
    const running$ = belt.select((s) => (projections++, s.running));
    const first: boolean[] = [];
    const second: boolean[] = [];
    running$.subscribe((v) => first.push(v));
    belt.toggle();
    running$.subscribe((v) => second.push(v));
    expect([first, second, projections]).toEqual([[false, true], [true], 2]);
  });
});

describe('StreamController', () => {
  it('follows the stream only while the element is connected', () => {
    const host = {
      controllers: [] as unknown[],
      renders: 0,
      addController(c: unknown) {
        this.controllers.push(c);
      },
      removeController() {},
      requestUpdate() {
        this.renders++;
      },
      updateComplete: Promise.resolve(true),
    };
    const source = new Subject<number>();
    const controller = new StreamController(host, source, -1);
    expect(host.controllers).toEqual([controller]);
    source.next(1);
    expect(controller.value).toBe(-1);
    controller.hostConnected();
    source.next(2);
    controller.hostDisconnected();
    source.next(3);
    expect([controller.value, host.renders, source.observed]).toEqual([2, 1, false]);
  });
});
