// Notices the window shows over its page until the user dismisses them.
import { Model } from './model';

export class Notices extends Model<{ texts: readonly string[] }> {
  constructor() {
    super({ texts: [] });
  }

  add(text: string): void {
    this.update('add', (s) => ({ texts: [...s.texts, text] }));
  }

  dismiss(text: string): void {
    this.update('dismiss', (s) => ({ texts: s.texts.filter((t) => t !== text) }));
  }
}
