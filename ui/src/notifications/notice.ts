// A short notice for the walker: a message with an optional title, shown for `duration` ms.
export interface NoticeOptions {
  title?: string;
  duration?: number;
}

export const DEFAULT_NOTICE_DURATION_MS = 3000;

export interface NotificationProvider {
  init(): Promise<void>;
  notify(message: string, options: NoticeOptions): Promise<void>;
}
