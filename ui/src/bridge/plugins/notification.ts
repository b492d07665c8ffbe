// Desktop notifications. Permission is "granted" while a notification server runs.
import { invoke } from '../ipc';

export type Permission = 'granted' | 'denied';

export const isPermissionGranted = () => invoke<boolean>('plugin:notification|is_permission_granted');

export const requestPermission = () => invoke<Permission>('plugin:notification|request_permission');

/** Shows a notification from the app; without a body only the title shows. */
export const sendNotification = (options: { title: string; body?: string }) =>
  invoke<void>('plugin:notification|notify', { options: { title: options.title, body: options.body ?? null } });
