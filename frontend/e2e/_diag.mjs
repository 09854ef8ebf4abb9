import { serveDirectory } from './server.mjs'
import { launchBrowser } from './browser.mjs'
import { installFakeShell } from './fakeShell.js'
import { catalogue } from './fixtures.mjs'
const site = await serveDirectory(new URL('../dist', import.meta.url).pathname)
const { context, close } = await launchBrowser()
const page = context.pages()[0]
await page.addInitScript(installFakeShell, { servers: catalogue(), delayMs: 10 })
await page.goto(site.url)
await page.getByText('法兰克福', { exact: true }).first().waitFor()
await page.waitForTimeout(500)
const r = await page.evaluate(async () => {
  const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === '地图')
  let t0 = performance.now(); tab.click(); const t1 = performance.now(); await Promise.resolve(); const t2 = performance.now()
  document.querySelector('.map-stage').getBoundingClientRect(); const t3 = performance.now()
  await new Promise(r => setTimeout(r, 300))
  const stage = document.querySelector('.map-stage'); const box = stage.getBoundingClientRect()
  const out = []
  for (let i = 0; i < 12; i++) {
    const a = performance.now()
    stage.dispatchEvent(new WheelEvent('wheel', { deltaY: i%8<4?-100:100, clientX: box.left + 300, clientY: box.top + 200, bubbles: true, cancelable: true }))
    const b = performance.now(); await Promise.resolve(); const c = performance.now()
    stage.getBoundingClientRect(); const d = performance.now()
    out.push([b-a, c-b, d-c].map(x=>x.toFixed(1)).join('/'))
    await new Promise(r => requestAnimationFrame(r))
  }
  return { click: t1-t0, flush: t2-t1, layout: t3-t2, wheel: out }
})
console.log(JSON.stringify(r))
await close(); site.close()
