// One pass through the built page in Debian's chromium, against a fake shell:
// table, tests, lock, clear, copy, then the map with zoom, pan and a popover.
// Screenshots go to test-results/; timings are printed, never asserted.
import assert from 'node:assert/strict'
import { mkdir } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import { launchBrowser } from './browser.mjs'
import { installFakeShell } from './fakeShell.js'
import { catalogue } from './fixtures.mjs'
import { measureMapRender, measurePans, measureWheels } from './measure.mjs'
import { serveDirectory } from './server.mjs'

const DIST = fileURLToPath(new URL('../dist', import.meta.url))
const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url))

const problems = []
const figures = {}

// Only the page's own origin may be reached; console errors fail the run.
async function guard(context, page, host) {
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url())
    if (url.host === host) return route.continue()
    problems.push(`request outside the page: ${url.href}`)
    return route.abort()
  })
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`)
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
}

const shot = (page, name) => page.screenshot({ path: `${RESULTS}${name}.png` })
const calls = (page, operation) =>
  page.evaluate((name) => window.__talverinCalls.filter((c) => c.operation === name).map((c) => c.args), operation)

async function expectToast(page, text) {
  await page.getByRole('status').filter({ hasText: text }).waitFor()
}

async function tableFlow(page) {
  const row = (name) => page.getByRole('row').filter({ has: page.getByText(name, { exact: true }) })
  await row('法兰克福').waitFor()
  assert.match(await page.locator('.status-bar').innerText(), /服务器数量: 83/)
  await shot(page, '01-table')

  await row('东京').click()
  await row('新加坡').click()
  assert.equal(await page.locator('tbody tr.selected').count(), 2)

  await page.evaluate(() => window.__hold('TestAllLatency'))
  await page.getByRole('button', { name: '延迟测试 (ICMP)' }).click()
  await page.getByText('正在测试延迟...请稍候...').waitFor()
  await shot(page, '02-latency-testing')
  await page.evaluate(() => window.__release('TestAllLatency'))
  await expectToast(page, '延迟测试完成')
  assert.equal(await row('法兰克福').locator('.latency').innerText(), '12ms')

  await page.getByRole('button', { name: '丢包率测试 (UDP)' }).click()
  await expectToast(page, '丢包率测试完成，已测试 2 个服务器')
  assert.deepEqual(await calls(page, 'TestSelectedPacketLoss'), [[['tyo', 'sgp']]])
  await shot(page, '03-after-tests')

  await page.getByRole('button', { name: '锁定选中匹配区域' }).click()
  const dialog = page.getByRole('dialog', { name: '确认锁定' })
  await dialog.waitFor()
  assert.match(await dialog.innerText(), /确定要锁定到以下 2 个服务器区域吗？[\s\S]*• 新加坡[\s\S]*• 东京/)
  await shot(page, '04-lock-confirmation')
  await dialog.getByRole('button', { name: '确认' }).click()
  await expectToast(page, '操作完成，已锁定到 2 个服务器区域！经检测，被阻止的')
  assert.equal((await calls(page, 'LockServers')).length, 1)
  await page.locator('.status-bar').getByText('已锁定: 保留 2 个区域').waitFor()
  assert.equal(await page.locator('tbody tr.blocked').count(), 81)

  await page.getByRole('button', { name: '清除锁定规则' }).click()
  await expectToast(page, '清除完成，锁定规则已移除！')
  await page.locator('.status-bar').getByText('未锁定').waitFor()

  await row('香港').click({ button: 'right' })
  await page.getByRole('menu').waitFor()
  await shot(page, '05-context-menu')
  await page.getByRole('menuitem', { name: '复制控制台命令到剪贴板 (DOTA2)' }).click()
  await expectToast(page, '已复制到剪贴板！在游戏大厅呼出控制台输入即可！')
  assert.equal(await page.evaluate(() => window.__clipboard), 'net_option SDRClient_ForceRelayCluster hkg')
}

async function mapFlow(page) {
  figures.mapFirstRender = await measureMapRender(page)
  const markers = page.locator('.map-markers [role="button"]')
  assert.equal(await markers.count(), 80)
  assert.match(await page.locator('.map-meta').innerText(), /节点: 80/)
  await shot(page, '06-map')

  // Europe is crowded at zoom 1: zoom in on Frankfurt first, keeping it under the pointer.
  const frankfurt = page.getByRole('button', { name: /^法兰克福 12ms \/ 法兰克福B/ })
  const spot = await frankfurt.locator('.map-point').boundingBox()
  await page.mouse.move(spot.x + spot.width / 2, spot.y + spot.height / 2)
  for (let i = 0; i < 4; i += 1) await page.mouse.wheel(0, -100)
  await page.getByText('缩放: 201%').waitFor()
  await frankfurt.hover()
  await page.locator('.map-tooltip').waitFor()
  await shot(page, '07-map-zoomed-tooltip')

  const before = await page.locator('.world-map').getAttribute('viewBox')
  const empty = await emptyMapPoint(page)
  await page.mouse.move(empty.x, empty.y)
  await page.mouse.down()
  await page.mouse.move(empty.x + 60, empty.y + 30, { steps: 5 })
  await page.mouse.up()
  assert.notEqual(await page.locator('.world-map').getAttribute('viewBox'), before)

  await frankfurt.click()
  const popover = page.getByRole('dialog', { name: '同坐标区域' })
  await popover.waitFor()
  assert.match(await popover.innerText(), /3 个服务器，已选 0 个/)
  await popover.getByRole('button', { name: '全选此位置' }).click()
  assert.match(await popover.innerText(), /3 个服务器，已选 3 个/)
  await shot(page, '08-map-popover')

  figures.wheel = await measureWheels(page)
  figures.pan = await measurePans(page)
  await shot(page, '09-map-after-measurement')
}

// A point of the stage where a press lands on the map picture, not a marker.
function emptyMapPoint(page) {
  return page.evaluate(() => {
    const box = document.querySelector('.map-stage').getBoundingClientRect()
    for (let fy = 0.9; fy > 0; fy -= 0.1) {
      for (let fx = 0.1; fx < 1; fx += 0.1) {
        const x = box.left + box.width * fx
        const y = box.top + box.height * fy
        if (document.elementFromPoint(x, y)?.closest('.world-map')) return { x, y }
      }
    }
    throw new Error('no empty point on the map')
  })
}

function printFigures() {
  if (!figures.mapFirstRender) return
  const ms = (value) => `${value.toFixed(2)} ms`
  const { dom, frame } = figures.mapFirstRender
  console.log(`map first render, 80 markers: ${ms(dom)} to DOM and layout, ${ms(frame)} to the next frame`)
  for (const [name, list] of [
    ['wheel', figures.wheel],
    ['pan move', figures.pan],
  ]) {
    for (const [part, label] of [
      ['handled', 'handler and re-render'],
      ['laidOut', 'with style and layout'],
    ]) {
      const values = list.map((entry) => entry[part])
      const mean = values.reduce((a, b) => a + b, 0) / values.length
      console.log(`${name} events (${values.length}), ${label}: mean ${ms(mean)}, max ${ms(Math.max(...values))}`)
    }
  }
}

async function main() {
  const site = await serveDirectory(DIST)
  const { context, close } = await launchBrowser()

  try {
    const page = context.pages()[0] ?? (await context.newPage())
    await guard(context, page, new URL(site.url).host)
    await page.addInitScript(installFakeShell, { servers: catalogue(), delayMs: 120 })
    await mkdir(RESULTS, { recursive: true })
    await page.goto(site.url)
    await tableFlow(page)
    await mapFlow(page)
    const violations = await page.evaluate(() => window.__cspViolations)
    problems.push(...violations.map((v) => `CSP violation: ${v}`))
  } finally {
    await close()
    site.close()
  }

  printFigures()
  if (problems.length) {
    console.error(problems.join('\n'))
    process.exit(1)
  }
  console.log('e2e flow passed')
}

await main()
