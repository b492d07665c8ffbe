// Whether VRChat answers: its OSCQuery endpoint must give its host information in time. The
// discovered addresses alone do not tell, since they outlive the game.
import { Observable } from 'rxjs';
import { fetch } from '../bridge/plugins/http';
import { withTimeout } from '../lib/time';

/** Connect limit, abort, and limit on the whole call. */
export const PROBE_LIMIT_MS = 1000;

/**
 * One probe of "http://<address>/?HOST_INFO": true exactly when a success status with content
 * arrives in time (204 carries no host information: an OSCQuery server answers it for what it
 * does not know). Anything else (no address, refused, late, not loopback, another status) is
 * false. The body is never read and the response is released; unsubscribing abandons the request.
 */
export function probeHostInfo(address: string | null): Observable<boolean> {
  return new Observable<boolean>((subscriber) => {
    if (address === null) {
      subscriber.next(false);
      subscriber.complete();
      return undefined;
    }
    const abort = new AbortController();
    const abortTimer = setTimeout(() => abort.abort(), PROBE_LIMIT_MS);
    const request = fetch(`http://${address}/?HOST_INFO`, {
      method: 'GET',
      connectTimeout: PROBE_LIMIT_MS,
      signal: abort.signal,
    });
    // The head is all the probe needs: each answered request is released at once, so probes
    // every 1.1 s never fill the window's request table.
    void request.then((response) => response.release(), () => undefined);
    withTimeout(request, PROBE_LIMIT_MS)
      .then((response) => response.ok && response.status !== 204, () => false)
      .then((ok) => {
        subscriber.next(ok);
        subscriber.complete();
      });
    return () => {
      clearTimeout(abortTimer);
      // Ends a request still waiting for its answer; one that has answered is left as it is.
      abort.abort();
    };
  });
}
