// What every window's page does first: no webview context menu, the native log in the
// console, then the root element runs the window's start-up.
import { attachLogConsole } from '../bridge/log';
import type { AppServices } from './services';
import { appInitializer } from './start-up';
import './app-root';

export async function startPage(services: AppServices, doc: Document = document): Promise<void> {
  // Cancel only the default action: other handlers still see the event (click-outside checks).
  doc.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true });
  try {
    await attachLogConsole();
  } catch (error) {
    console.error('could not mirror the native log:', error);
  }
  const root = doc.querySelector('app-root');
  if (!root) {
    console.error('the page has no app-root');
    return;
  }
  await root.start(() => appInitializer(services), services);
}
