import { execSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The short commit id of the sources this UI was built from.
function buildId(): string {
  try {
    return execSync('git rev-parse --short=7 HEAD', { stdio: ['ignore', 'pipe', 'ignore'] })
      .toString()
      .trim();
  } catch {
    return 'unknown';
  }
}

// The stylesheet must not block the first paint: it is requested for print media and switched
// to all media once loaded, with a plain link for pages without scripts.
function nonBlockingStyles(): Plugin {
  return {
    name: 'non-blocking-styles',
    enforce: 'post',
    transformIndexHtml(html) {
      return html.replace(
        /<link rel="stylesheet"(?: crossorigin)? href="([^"]+)">/g,
        (_, href: string) =>
          `<link rel="stylesheet" href="${href}" media="print" onload="this.media='all'">` +
          `<noscript><link rel="stylesheet" href="${href}"></noscript>`,
      );
    },
  };
}

export default defineConfig({
  base: '/',
  define: {
    __BUILD_ID__: JSON.stringify(buildId()),
    __FLAVOUR__: JSON.stringify('RELEASE'),
  },
  resolve: {
    alias: { '@dseg': fileURLToPath(new URL('./node_modules/dseg/fonts', import.meta.url)) },
  },
  plugins: [nonBlockingStyles()],
  // The notification icon is the application icon in the repository's icons folder.
  server: {
    fs: { allow: [fileURLToPath(new URL('.', import.meta.url)), fileURLToPath(new URL('../icons', import.meta.url))] },
  },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      // End-to-end scripts import the page's entry module to reach its services. The module
      // must be an entry of its own (not only a script of the page) and keep its exports;
      // with either missing the bundler drops them.
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        main: fileURLToPath(new URL('./src/main.ts', import.meta.url)),
      },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: 'main-[hash].js',
        chunkFileNames: '[name]-[hash].js',
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? '';
          if (name.endsWith('.css')) return 'styles-[hash][extname]';
          if (name.startsWith('material-symbols')) return 'media/[name]-[hash][extname]';
          if (name.startsWith('DSEG7')) return 'assets/fonts/segment7/segment7-[hash][extname]';
          if (name.startsWith('boot-face')) return 'assets/fonts/boot-face/boot-face-[hash][extname]';
          return 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
