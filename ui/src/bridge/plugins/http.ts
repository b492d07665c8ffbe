// HTTP to the loopback interface ("http://localhost:*", "http://127.0.0.1:*"); other addresses
// are refused with "url not allowed on the configured scope: ". Without a connect limit the
// native side gives a request 30 s. A body is at most 1 MiB; reading a larger one fails.
// The native side holds each response until its body is read or the page lets it go
// (`release`), and only a few per window: read or release every response.
import { invoke } from '../ipc';
import { toBytes } from './channel';

export interface FetchOptions {
  method?: string;
  headers?: Record<string, string> | [string, string][];
  body?: string | Uint8Array;
  /** Milliseconds for the connection. */
  connectTimeout?: number;
  signal?: AbortSignal;
}

export interface HttpResponse {
  readonly status: number;
  readonly ok: boolean;
  readonly headers: [string, string][];
  bytes(): Promise<Uint8Array>;
  text(): Promise<string>;
  /**
   * Lets the response go without reading its body, so the native side frees it at once. Call
   * it whenever the head is all you need (an availability probe); reading the body releases
   * the response too. Reading after a release fails. Idempotent.
   */
  release(): void;
}

interface Head {
  rid: number;
  status: number;
  headers: [string, string][];
}

function aborted(): Error {
  return new DOMException('the request was aborted', 'AbortError');
}

/** Sends a request and resolves with the response head; the body is read on demand. */
export async function fetch(url: string, options: FetchOptions = {}): Promise<HttpResponse> {
  const { signal } = options;
  if (signal?.aborted) throw aborted();
  const headers = Array.isArray(options.headers) ? options.headers : Object.entries(options.headers ?? {});
  const body = options.body instanceof Uint8Array ? Array.from(options.body) : options.body;
  const rid = await invoke<number>('plugin:http|fetch', {
    method: options.method ?? 'GET',
    url,
    headers,
    body: body ?? null,
    connectTimeout: options.connectTimeout ?? null,
  });
  const cancel = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  if (signal?.aborted) {
    cancel();
    throw aborted();
  }
  signal?.addEventListener('abort', cancel, { once: true });
  let head: Head;
  try {
    head = await invoke<Head>('plugin:http|fetch_send', { rid });
  } catch (error) {
    throw signal?.aborted ? aborted() : error;
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
  let body$: Promise<Uint8Array> | undefined;
  const bytes = () => (body$ ??= invoke<number[]>('plugin:http|fetch_read_body', { rid }).then(toBytes));
  const release = () => {
    if (body$) return;
    body$ = Promise.reject(new Error('the response was released'));
    body$.catch(() => undefined);
    cancel();
  };
  return {
    status: head.status,
    ok: head.status >= 200 && head.status < 300,
    headers: head.headers,
    bytes,
    text: async () => new TextDecoder().decode(await bytes()),
    release,
  };
}
