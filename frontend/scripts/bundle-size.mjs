// Prints the built page's script and stylesheet sizes against their budgets.
// Font files are left out: they are loaded only when text needs them.
import { readdir, stat } from 'node:fs/promises'
import { extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const ASSETS = fileURLToPath(new URL('../dist/assets/', import.meta.url))
const BUDGETS = { '.js': 218730, '.css': 25358 }

const totals = { '.js': 0, '.css': 0 }
for (const name of await readdir(ASSETS)) {
  const type = extname(name)
  if (type in totals) totals[type] += (await stat(join(ASSETS, name))).size
}
for (const [type, bytes] of Object.entries(totals)) {
  const verdict = bytes <= BUDGETS[type] ? 'within' : 'OVER'
  console.log(`bundle ${type.slice(1).toUpperCase()}: ${bytes} bytes (${verdict} the budget of ${BUDGETS[type]})`)
}
