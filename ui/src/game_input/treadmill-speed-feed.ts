// The only road from the treadmill to game input: each change of the treadmill's speed and of
// the user's speed limit goes to the native input loop, which divides the one by the other; a
// state that changes neither sends nothing. Per command one call is in flight and the newest
// value wins, so answers that come back out of order cannot leave an old speed in place.
import { Subscription } from 'rxjs';
import { commands } from '../bridge/bindings';
import { errorText } from '../lib/errors';
import { LatestCall } from '../lib/latest-call';
import { logError } from '../lib/log';
import type { TreadmillService } from '../treadmill/treadmill-service';

export class TreadmillSpeedFeed {
  private readonly subscription = new Subscription();
  private readonly speed = new LatestCall(
    (speed: number) => this.tracked('speed', commands.gameInputSetTreadmillSpeed(speed)),
    (error) => this.failed('speed', error));
  private readonly maxSpeed = new LatestCall(
    (speed: number) => this.tracked('maximum speed', commands.gameInputSetTreadmillMaxSpeed(speed)),
    (error) => this.failed('maximum speed', error));
  /** The failure text per value since its last success, so a command that keeps failing fills no log. */
  private readonly lastFailure = new Map<string, string>();

  constructor(private readonly treadmill: TreadmillService) {}

  async init(): Promise<void> {
    this.subscription.add(this.treadmill.select((s) => s.currentSpeed).subscribe((speed) => this.speed.send(speed)));
    this.subscription.add(this.treadmill.select((s) => s.userSpeedLimit).subscribe((limit) => this.maxSpeed.send(limit)));
  }

  private async tracked(what: string, call: Promise<unknown>): Promise<void> {
    await call;
    this.lastFailure.delete(what);
  }

  private failed(what: string, error: unknown): void {
    const text = errorText(error);
    if (this.lastFailure.get(what) === text) return;
    this.lastFailure.set(what, text);
    void logError(`Could not pass the treadmill ${what} to game input: ${text}`);
  }
}
