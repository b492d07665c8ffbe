// The page's entry module. `root` holds the window's services; end-to-end scripts reach it
// with `import()` of this module's script, which gives this same instance.
import './styles.css';
import { startPage } from './app/page-start';
import { createServices } from './app/services';

export const root = createServices();

void startPage(root);
