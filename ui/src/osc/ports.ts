// What the other features use of OSC.
import type { Observable } from 'rxjs';

export interface OscAvailability {
  /** Whether VRChat's OSC answers, at once, then each new answer. */
  readonly vrcOscAvailable$: Observable<boolean>;
}
