import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const SETTINGS_FILE = fileURLToPath(new URL('../settings.env', import.meta.url))

// settings.env holds the settings shared by the program and the page as
// KEY=VALUE lines; the environment of the build overrides any of them.
function readSettings(file) {
  const settings = {}
  for (const line of readFileSync(file, 'utf8').split(/\r?\n/)) {
    const match = /^\s*([A-Z0-9_]+)\s*=\s*(.*?)\s*$/.exec(line)
    if (match) settings[match[1]] = match[2]
  }
  return settings
}

function setting(name) {
  return process.env[name] || readSettings(SETTINGS_FILE)[name] || ''
}

// The policy lets the page load only its own files. It is added to the built
// page alone: the dev server injects inline code that the policy would block.
const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self'",
  "img-src 'self'",
  "font-src 'self'",
  "connect-src 'self'",
  "frame-src 'none'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ')

function contentSecurityPolicy() {
  return {
    name: 'talverin-content-security-policy',
    apply: 'build',
    transformIndexHtml: () => [
      {
        tag: 'meta',
        attrs: { 'http-equiv': 'Content-Security-Policy', content: CONTENT_SECURITY_POLICY },
        injectTo: 'head-prepend',
      },
    ],
  }
}

// The page draws only the countries' outlines: the land object and the
// countries' names are left out of the bundle (about 7 kB).
function compactWorldAtlas() {
  return {
    name: 'talverin-compact-world-atlas',
    enforce: 'pre',
    transform(code, id) {
      if (!id.endsWith('world-atlas/countries-110m.json')) return null
      const atlas = JSON.parse(code)
      const countries = atlas.objects.countries
      const geometries = countries.geometries.map(({ properties, ...geometry }) => geometry)
      atlas.objects = { countries: { ...countries, geometries } }
      return { code: JSON.stringify(atlas), map: null }
    },
  }
}

export default defineConfig({
  // Relative base: the shell serves the page under its own scheme and the
  // end-to-end run serves it from a loopback port.
  base: './',
  plugins: [compactWorldAtlas(), vue(), contentSecurityPolicy()],
  define: {
    __TALVERIN_HELP_URL__: JSON.stringify(setting('TALVERIN_HELP_URL')),
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Nothing may become a data: URI; the policy allows only the page's own files.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2020',
    // terser packs the script a little tighter than esbuild; the budget is tight.
    minify: 'terser',
    terserOptions: { compress: { passes: 2 } },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
  },
})
