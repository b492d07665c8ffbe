import './styles.css';
import './app-root';

export const BUILD_ID = __BUILD_ID__;
export const FLAVOUR = __FLAVOUR__;
