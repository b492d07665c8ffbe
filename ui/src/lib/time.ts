export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Settles as `promise` does, or rejects with `error` after `ms` milliseconds, whichever comes
 * first. The work behind the promise is not cancelled; its late result is dropped.
 */
export function withTimeout<T>(
  promise: Promise<T>,
  ms: number,
  error: unknown = new Error('Promise timed out'),
): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(error), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}
