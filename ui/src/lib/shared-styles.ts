// The global classes and fonts of styles.css as one CSSResult, for the shadow roots of every
// view (a document stylesheet does not reach them). The document loads styles.css as well:
// fonts declared inside a shadow root are not used, so their faces come from there.
import { type CSSResult, unsafeCSS } from 'lit';
import globalStyles from '../styles.css?inline';

export const sharedStyles: CSSResult = unsafeCSS(globalStyles);
