/** The short commit id of the sources this UI was built from. */
export const BUILD_ID: string = __BUILD_ID__;
/** The build flavour; updates run only in "RELEASE". */
export const FLAVOUR: string = __FLAVOUR__;
