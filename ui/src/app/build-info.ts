import { app } from '../bridge/shell';

/** The short commit id of the sources this UI was built from. */
export const BUILD_ID: string = __BUILD_ID__;
/** The build flavour; updates run only in "RELEASE". */
export const FLAVOUR: string = __FLAVOUR__;

/** The application's version text, as the shell reports it ("0.2.6"). */
export function getAppVersion(): Promise<string> {
  return app.version();
}
