// What a service may ask of the app's quit: a task to run when the main window is asked to
// close, and whether a close is under way. The app's quit service keeps them.

export interface QuitTask {
  id: string;
  /** Resolves true when the close may go on. */
  task: () => Promise<boolean | undefined | void>;
  priority: number;
}

export interface QuitHooks {
  /** True while a close request's tasks run (and once a close went through). */
  readonly quitting: boolean;
  /** Registers a task (lower priorities run first); a second registration under the same id changes nothing. */
  onAppQuit(id: string, task: QuitTask['task'], priority?: number): void;
}
