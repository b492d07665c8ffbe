// A state holder that a test changes by hand, for a service or view that observes a Model.
import { Model } from '../lib/model';

export class SettableModel<S extends object> extends Model<S> {
  constructor(initial: S) {
    super(initial);
  }

  set(patch: Partial<S>): void {
    this.update('set', patch);
  }
}
