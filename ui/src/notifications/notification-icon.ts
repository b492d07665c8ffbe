// The application icon as the overlays take it: base64 text for XSOverlay, the list of its
// bytes for OVR Toolkit. Built into the page, so nothing is read at run time.
import iconDataUrl from '../../../icons/128x128.png?inline';

export const NOTIFICATION_ICON_BASE64: string = iconDataUrl.slice(iconDataUrl.indexOf(',') + 1);

export const NOTIFICATION_ICON_BYTES: readonly number[] = Object.freeze(
  Array.from(atob(NOTIFICATION_ICON_BASE64), (c) => c.charCodeAt(0)),
);
