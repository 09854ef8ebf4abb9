import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { HELP_URL } from '../src/settings.js'
import { callsOf, pending, useBackend } from './support/fakeBindings.js'
import { getByRole, queryAllByRole } from './support/queries.js'
import { button, click, clickRow, mountPage, rightClickRow, selectedNames, toastText } from './support/page.js'

vi.mock('../src/bindings.js', () => import('./support/fakeBindings.js'))

let wrapper
beforeEach(() => useBackend())
afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
})

const statusBar = () => wrapper.find('.status-bar').text().replace(/\s+/g, ' ')

describe('start-up', () => {
  it('asks for rights, then the app information, then the list, each after the previous answer', async () => {
    const admin = pending()
    useBackend({ CheckAdmin: admin.route })
    wrapper = await mountPage()
    expect(callsOf('GetAppInfo')).toHaveLength(0)
    expect(wrapper.text()).toContain('正在加载服务器列表...')
    admin.resolve(true)
    await flushPromises()
    expect(callsOf('GetAppInfo')).toHaveLength(1)
    expect(callsOf('GetServerList')).toHaveLength(1)
    expect(wrapper.findAll('tbody tr')).toHaveLength(3)
    expect(statusBar()).toContain('服务器数量: 3')
    expect(statusBar()).toContain('✓ 管理员模式')
    expect(wrapper.find('.admin-warning').exists()).toBe(false)
  })

  it.each([
    [{ firewallMode: 'nftables' }, '防火墙模式: nftables'],
    [{ firewallMode: 'None' }, '防火墙模式: None'],
    [{ firewallMode: '' }, '防火墙模式: 未知'],
    [{}, '防火墙模式: 未知'],
  ])('shows the firewall mode of %j as "%s"', async (info, text) => {
    useBackend({ GetAppInfo: () => info })
    wrapper = await mountPage()
    expect(statusBar()).toContain(text)
  })

  it('shows an empty table and no message for a null list', async () => {
    useBackend({ GetServerList: () => null })
    wrapper = await mountPage()
    expect(wrapper.findAll('tbody tr')).toHaveLength(0)
    expect(statusBar()).toContain('服务器数量: 0')
    expect(toastText(wrapper)).toBeNull()
  })

  it('reports a failed download and keeps the empty list', async () => {
    useBackend({
      GetServerList: () => {
        throw '获取服务器数据失败: 连接被拒绝'
      },
    })
    wrapper = await mountPage()
    expect(toastText(wrapper)).toBe('加载服务器列表失败: 获取服务器数据失败: 连接被拒绝')
    expect(wrapper.find('.toast').classes()).toContain('toast-error')
    expect(statusBar()).toContain('服务器数量: 0')
  })

  it.each([
    ['CheckAdmin', '检查管理员权限失败: 令牌不可读'],
    ['GetAppInfo', '获取程序信息失败: 令牌不可读'],
  ])('reports a rejected %s, stops the spinner and still loads the list', async (operation, message) => {
    useBackend({
      [operation]: () => {
        throw '令牌不可读'
      },
    })
    wrapper = await mountPage()
    expect(toastText(wrapper)).toBe(message)
    expect(wrapper.find('.toast').classes()).toContain('toast-error')
    expect(wrapper.find('.loading').exists()).toBe(false)
    expect(callsOf('GetServerList')).toHaveLength(1)
    expect(wrapper.findAll('tbody tr')).toHaveLength(3)
    expect(statusBar()).toContain('服务器数量: 3')
  })

  it('cancels the web view menu anywhere in the page', async () => {
    wrapper = await mountPage()
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    wrapper.find('.status-bar').element.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
  })
})

describe('without administrator rights', () => {
  beforeEach(async () => {
    useBackend({ CheckAdmin: () => false })
    wrapper = await mountPage()
  })

  it('warns above the title bar and in the status bar', () => {
    const warning = wrapper.find('.admin-warning')
    expect(warning.text()).toBe('请右击程序，选择 以管理员身份运行。程序需要管理员权限进行系统防火墙修改。')
    expect(warning.find('strong').text()).toBe('以管理员身份运行')
    expect(statusBar()).toContain('⚠ 需要管理员权限')
  })

  it('disables lock and clear only: the tests, the check boxes, the view switch, help and quit stay', () => {
    for (const name of ['锁定选中匹配区域', '清除锁定规则']) expect(button(wrapper, name).disabled).toBe(true)
    for (const name of ['延迟测试 (ICMP)', '关于', '退出']) expect(button(wrapper, name).disabled).toBe(false)
    expect(queryAllByRole(wrapper, 'tab').every((tab) => !tab.disabled)).toBe(true)
    expect(queryAllByRole(wrapper, 'checkbox').every((box) => !box.disabled)).toBe(true)
  })

  it('measures latency and loss all the same', async () => {
    await click(button(wrapper, '延迟测试 (ICMP)'))
    expect(callsOf('TestAllLatency')).toHaveLength(1)
    await clickRow(wrapper, '服务器2')
    await click(button(wrapper, '丢包率测试 (UDP)'))
    expect(callsOf('TestSelectedPacketLoss')).toEqual([[['s2']]])
  })

  it('still selects by row click and still offers the context menu', async () => {
    await clickRow(wrapper, '服务器2')
    expect(selectedNames(wrapper)).toEqual(['服务器2'])
    await rightClickRow(wrapper, '服务器1')
    const items = queryAllByRole(wrapper, 'menuitem').map((item) => item.textContent.trim())
    expect(items).toEqual(['锁定匹配进入该区域', '清除匹配区域锁定规则', '复制控制台命令到剪贴板 (DOTA2)'])
  })
})

describe('toast', () => {
  it('replaces the text at once and stays its own full time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    wrapper = await mountPage()
    await click(button(wrapper, '清除锁定规则'))
    expect(toastText(wrapper)).toBe('清除完成，锁定规则已移除！')
    vi.advanceTimersByTime(2000)
    useBackend({
      ClearLock: () => {
        throw '没有规则'
      },
    })
    await click(button(wrapper, '清除锁定规则'))
    expect(toastText(wrapper)).toBe('清除失败: 没有规则')
    vi.advanceTimersByTime(5999)  // the first toast's timer has long run out
    await flushPromises()
    expect(toastText(wrapper)).toBe('清除失败: 没有规则')
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(toastText(wrapper)).toBeNull()
  })
})

describe('window operations', () => {
  it.each([
    ['最小化', 'Minimise', []],
    ['最大化/还原', 'ToggleMaximise', []],
    ['关闭', 'Quit', []],
    ['退出', 'Quit', []],
    ['关于', 'OpenURL', [HELP_URL]],
  ])('"%s" calls %s', async (name, operation, args) => {
    wrapper = await mountPage()
    await click(getByRole(wrapper, 'button', name))
    expect(callsOf(operation)).toEqual([args])
  })
})
