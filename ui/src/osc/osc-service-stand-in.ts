// Stands in for the OSC service until it is built: VRChat is never seen as available.
import { type Observable, of } from 'rxjs';

export class OscServiceStandIn {
  readonly vrcOscAvailable$: Observable<boolean> = of(false);

  async init(): Promise<void> {}
}
