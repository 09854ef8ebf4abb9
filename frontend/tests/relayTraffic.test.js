import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { trafficRates, trafficText, TRAFFIC_NOTE } from '../src/lib/relayTraffic.js'
import { callsOf, useBackend } from './support/fakeBindings.js'
import { button, click, mountPage, rowOf, toastText } from './support/page.js'

vi.mock('../src/bindings.js', () => import('./support/fakeBindings.js'))

describe('traffic rates', () => {
  it.each([
    ['first sample: counts, no rate yet', null, [{ code: 'fra', packets: 40, bytes: 0, dropped: 0 }], 0,
      { fra: { rate: 0, packets: 40, dropped: 0 } }],
    ['rate over the seconds between samples', [{ code: 'fra', packets: 40 }],
      [{ code: 'fra', packets: 100, bytes: 0, dropped: 0 }], 2, { fra: { rate: 30, packets: 100, dropped: 0 } }],
    ['a server new in the sample counts from zero', [], [{ code: 'ams', packets: 5, bytes: 0, dropped: 5 }], 1,
      { ams: { rate: 5, packets: 5, dropped: 5 } }],
    ['counts that went back (a restarted watch) give no negative rate', [{ code: 'fra', packets: 90 }],
      [{ code: 'fra', packets: 10, bytes: 0, dropped: null }], 1, { fra: { rate: 0, packets: 10, dropped: null } }],
  ])('%s', (_, previous, rows, seconds, expected) => {
    expect(Object.fromEntries(trafficRates(previous, rows, seconds))).toEqual(expected)
  })

  it.each([
    [{ rate: 2.25, dropped: 0 }, '2.3 包/秒'],
    [{ rate: 64.4, dropped: null }, '64 包/秒'],
    [{ rate: 0, dropped: 12 }, '0 包/秒 · 已拦截 12 次'],
    [undefined, ''],
  ])('shows %o as %s', (entry, text) => {
    expect(trafficText(entry)).toBe(text)
  })
})

describe('live traffic toggle', () => {
  let wrapper
  beforeEach(() => {
    vi.useFakeTimers()
    useBackend()
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.useRealTimers()
  })

  it('polls once a second while on, shows rates and drops per row, and stops when off', async () => {
    let sample = [{ code: 's1', packets: 10, bytes: 1000, dropped: 0 }, { code: 's3', packets: 4, bytes: 400, dropped: 4 }]
    useBackend({ GetRelayTraffic: () => sample })
    wrapper = await mountPage()
    const toggle = button(wrapper, '实时流量')
    expect(toggle.getAttribute('aria-pressed')).toBe('false')
    expect(wrapper.text()).not.toContain(TRAFFIC_NOTE)

    await click(toggle)
    expect(callsOf('StartTrafficWatch')).toHaveLength(1)
    expect(toggle.getAttribute('aria-pressed')).toBe('true')
    expect(wrapper.text()).toContain(TRAFFIC_NOTE)
    expect(callsOf('GetRelayTraffic')).toHaveLength(1)

    sample = [{ code: 's1', packets: 30, bytes: 3000, dropped: 0 }, { code: 's3', packets: 9, bytes: 900, dropped: 9 }]
    await vi.advanceTimersByTimeAsync(1000)
    await flushPromises()
    expect(callsOf('GetRelayTraffic')).toHaveLength(2)
    expect(rowOf(wrapper, '服务器1').textContent).toContain('20 包/秒')
    expect(rowOf(wrapper, '服务器3').textContent).toContain('5 包/秒 · 已拦截 9 次')
    expect(rowOf(wrapper, '服务器2').textContent).not.toContain('包/秒')

    await click(toggle)
    expect(callsOf('StopTrafficWatch')).toHaveLength(1)
    expect(rowOf(wrapper, '服务器1').textContent).not.toContain('包/秒')
    await vi.advanceTimersByTimeAsync(3000)
    expect(callsOf('GetRelayTraffic')).toHaveLength(2)
  })

  it.each([
    ['无法使用任何防火墙操作模式', '开启实时流量失败: 无法使用任何防火墙操作模式'],
    // the back end's own text already carries the prefix: it shows once
    ['开启实时流量失败: 服务器列表中没有中继地址', '开启实时流量失败: 服务器列表中没有中继地址'],
  ])('stays off and says why when the watch cannot start (%s)', async (error, shown) => {
    useBackend({
      StartTrafficWatch: () => {
        throw error
      },
    })
    wrapper = await mountPage()
    await click(button(wrapper, '实时流量'))
    expect(toastText(wrapper)).toBe(shown)
    expect(button(wrapper, '实时流量').getAttribute('aria-pressed')).toBe('false')
    await vi.advanceTimersByTimeAsync(2000)
    expect(callsOf('GetRelayTraffic')).toHaveLength(0)
  })
})
