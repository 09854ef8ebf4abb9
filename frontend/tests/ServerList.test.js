import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { callsOf, pending, sampleServers, useBackend } from './support/fakeBindings.js'
import { getByRole, queryAllByRole } from './support/queries.js'
import { button, click, clickRow, getByText, mountPage, rightClickRow, rowOf, selectedNames, toastText } from './support/page.js'

vi.mock('../src/bindings.js', () => import('./support/fakeBindings.js'))

let wrapper
beforeEach(() => useBackend())
afterEach(() => wrapper?.unmount())

const cellTexts = (name) => [...rowOf(wrapper, name).querySelectorAll('td')].slice(2).map((td) => td.textContent.trim())
const measured = (list, fields) => list.map((server, i) => ({ ...server, ...fields(i) }))
const rejecting = (text) => () => {
  throw text
}

async function select(...names) {
  for (const name of names) await clickRow(wrapper, name)
}

describe('latency test', () => {
  it('marks the table busy while it runs, then shows the returned list', async () => {
    const call = pending()
    useBackend({ TestAllLatency: call.route })
    wrapper = await mountPage()
    await click(button(wrapper, '延迟测试 (ICMP)'))

    const panel = wrapper.find('.server-list-container')
    expect(panel.classes()).toEqual(expect.arrayContaining(['is-disabled', 'testing-latency']))
    expect(panel.text()).toContain('正在测试延迟...请稍候...')
    expect(button(wrapper, '测试中...').disabled).toBe(true)
    expect(button(wrapper, '丢包率测试 (UDP)').disabled).toBe(true)
    // A test does not hold up the lock operations.
    expect(button(wrapper, '清除锁定规则').disabled).toBe(false)

    const result = measured(sampleServers(3), (i) => ({ latency: [35, 120, -1][i] })).reverse()
    call.resolve(result)
    await flushPromises()
    expect(toastText(wrapper)).toBe('延迟测试完成')
    expect(wrapper.findAll('tbody .col-name').map((cell) => cell.text())).toEqual(['服务器3', '服务器2', '服务器1'])
    expect(cellTexts('服务器1')).toEqual(['198.18.0.1', '35ms', '-'])
    expect(wrapper.find('.is-disabled').exists()).toBe(false)
    expect(button(wrapper, '延迟测试 (ICMP)').disabled).toBe(false)
  })

  it('reports a failure and keeps the list', async () => {
    useBackend({ TestAllLatency: rejecting('获取服务器数据失败: 超时') })
    wrapper = await mountPage()
    await click(button(wrapper, '延迟测试 (ICMP)'))
    expect(toastText(wrapper)).toBe('延迟测试失败: 获取服务器数据失败: 超时')
    expect(wrapper.findAll('tbody tr')).toHaveLength(3)
  })

  it('empties the table when the back end holds no list', async () => {
    useBackend({ TestAllLatency: () => null })
    wrapper = await mountPage()
    await click(button(wrapper, '延迟测试 (ICMP)'))
    expect(wrapper.findAll('tbody tr')).toHaveLength(0)
    expect(wrapper.find('.status-bar').text()).toContain('服务器数量: 0')
  })
})

describe('loss test', () => {
  it('is disabled until something is selected', async () => {
    wrapper = await mountPage()
    expect(button(wrapper, '丢包率测试 (UDP)').disabled).toBe(true)
    await select('服务器1')
    expect(button(wrapper, '丢包率测试 (UDP)').disabled).toBe(false)
  })

  it('tests the selected codes and shows the whole returned list', async () => {
    const call = pending()
    useBackend({ TestSelectedPacketLoss: call.route })
    wrapper = await mountPage()
    await select('服务器1', '服务器3')
    await click(button(wrapper, '丢包率测试 (UDP)'))
    expect(callsOf('TestSelectedPacketLoss')).toEqual([[['s1', 's3']]])
    expect(wrapper.find('.server-list-container').text()).toContain('正在测试丢包率...请稍候...')
    expect(button(wrapper, '延迟测试 (ICMP)').disabled).toBe(true)

    call.resolve(measured(sampleServers(3), (i) => ({ packetLoss: [10.5, -1, 0][i] })))
    await flushPromises()
    expect(toastText(wrapper)).toBe('丢包率测试完成，已测试 2 个服务器')
    expect(wrapper.findAll('tbody tr')).toHaveLength(3)
    expect(rowOf(wrapper, '服务器1').querySelector('.packet-loss').className).toContain('loss-bad')
    expect(cellTexts('服务器1')[2]).toBe('11%')
    // The selection survives the new list.
    expect(selectedNames(wrapper)).toEqual(['服务器1', '服务器3'])
  })

  it('reports a failure', async () => {
    useBackend({ TestSelectedPacketLoss: rejecting('服务器列表为空') })
    wrapper = await mountPage()
    await select('服务器2')
    await click(button(wrapper, '丢包率测试 (UDP)'))
    expect(toastText(wrapper)).toBe('丢包率测试失败: 服务器列表为空')
  })
})

describe('lock and clear', () => {
  it('disables lock, not clear, while nothing is selected', async () => {
    wrapper = await mountPage()
    expect(button(wrapper, '锁定选中匹配区域').disabled).toBe(true)
    expect(button(wrapper, '清除锁定规则').disabled).toBe(false)
  })

  it('asks for confirmation, then locks the selected codes', async () => {
    const call = pending()
    useBackend({ LockServers: call.route })
    wrapper = await mountPage()
    await select('服务器3', '服务器1')
    await click(button(wrapper, '锁定选中匹配区域'))

    const dialog = getByRole(wrapper, 'dialog', '确认锁定')
    expect(dialog.querySelector('.dialog-message').textContent).toBe(
      '确定要锁定到以下 2 个服务器区域吗？\n\n• 服务器1\n• 服务器3\n\n注意：该功能对LSP/WFP类游戏加速器无效！\n游戏仍可能经由保留的中继到达被阻止区域的数据中心；此视图显示游戏实际使用的中继。',
    )
    expect(callsOf('LockServers')).toHaveLength(0)

    await click(getByRole(dialog, 'button', '确认'))
    expect(queryAllByRole(wrapper, 'dialog')).toHaveLength(0)
    expect(callsOf('LockServers')).toEqual([[['s3', 's1']]])
    expect(button(wrapper, '锁定选中匹配区域').disabled).toBe(true)
    expect(button(wrapper, '清除锁定规则').disabled).toBe(true)
    // A lock does not hold up the tests.
    expect(button(wrapper, '延迟测试 (ICMP)').disabled).toBe(false)

    call.resolve(null)
    await flushPromises()
    expect(toastText(wrapper)).toBe('操作完成，已锁定到 2 个服务器区域！经检测，被阻止的 2 个中继均无应答。')
    expect(button(wrapper, '清除锁定规则').disabled).toBe(false)
  })

  it.each([
    ['取消', (w) => getByRole(w, 'button', '取消')],
    ['the dark overlay', (w) => w.find('.dialog-overlay').element],
  ])('closes the confirmation without action on %s', async (_, target) => {
    wrapper = await mountPage()
    await select('服务器1')
    await click(button(wrapper, '锁定选中匹配区域'))
    await click(target(wrapper))
    expect(queryAllByRole(wrapper, 'dialog')).toHaveLength(0)
    expect(callsOf('LockServers')).toHaveLength(0)
  })

  it('shows the back end refusing to lock everything', async () => {
    useBackend({ LockServers: rejecting('没有需要屏蔽的服务器') })
    wrapper = await mountPage()
    await click(getByRole(wrapper, 'checkbox', '全选'))
    await click(button(wrapper, '锁定选中匹配区域'))
    await click(button(wrapper, '确认'))
    expect(callsOf('LockServers')).toEqual([[['s1', 's2', 's3']]])
    expect(toastText(wrapper)).toBe('锁定失败: 没有需要屏蔽的服务器')
  })

  it.each([
    [() => null, '清除完成，锁定规则已移除！'],
    [rejecting('防火墙不可用'), '清除失败: 防火墙不可用'],
  ])('clears without confirmation (%#)', async (route, message) => {
    useBackend({ ClearLock: route })
    wrapper = await mountPage()
    await click(button(wrapper, '清除锁定规则'))
    expect(callsOf('ClearLock')).toEqual([[]])
    expect(toastText(wrapper)).toBe(message)
  })
})

describe('selection in the table', () => {
  it('toggles by row and by check box, once each', async () => {
    wrapper = await mountPage()
    await clickRow(wrapper, '服务器2')
    expect(selectedNames(wrapper)).toEqual(['服务器2'])
    await click(getByRole(wrapper, 'checkbox', '服务器1'))
    expect(selectedNames(wrapper)).toEqual(['服务器1', '服务器2'])
    await click(getByRole(wrapper, 'checkbox', '服务器1'))
    expect(selectedNames(wrapper)).toEqual(['服务器2'])
  })

  it('selects all from the header box and empties the selection again', async () => {
    wrapper = await mountPage()
    const all = getByRole(wrapper, 'checkbox', '全选')
    await click(all)
    expect(selectedNames(wrapper)).toHaveLength(3)
    expect(all.checked).toBe(true)
    await clickRow(wrapper, '服务器1')
    expect(all.checked).toBe(false)
    await click(all)
    await click(all)
    expect(selectedNames(wrapper)).toEqual([])
  })

  it('keeps the selection across a switch to the map and back', async () => {
    wrapper = await mountPage()
    await select('服务器1')
    await click(getByRole(wrapper, 'tab', '地图'))
    expect(wrapper.find('.map-meta').text()).toContain('已选: 1')
    await click(getByRole(wrapper, 'tab', '列表'))
    expect(selectedNames(wrapper)).toEqual(['服务器1'])
  })
})

describe('context menu', () => {
  beforeEach(async () => {
    useBackend({ GetServerList: () => sampleServers(5) })
    wrapper = await mountPage()
    await select('服务器1', '服务器2', '服务器3')
  })

  it('on an unselected row selects only that row, at the pointer', async () => {
    const event = await rightClickRow(wrapper, '服务器5', 300, 200)
    expect(event.defaultPrevented).toBe(true)
    expect(selectedNames(wrapper)).toEqual(['服务器5'])
    const menu = wrapper.find('.context-menu').element
    expect([menu.style.left, menu.style.top]).toEqual(['300px', '200px'])
  })

  it('on a selected row keeps the whole selection', async () => {
    await rightClickRow(wrapper, '服务器2')
    expect(selectedNames(wrapper)).toEqual(['服务器1', '服务器2', '服务器3'])
  })

  it.each([
    ['a click outside', (w) => w.find('.status-bar').element],
    ['a view switch', (w) => getByRole(w, 'tab', '地图')],
    ['关于', (w) => button(w, '关于')],
  ])('closes on %s', async (_, target) => {
    await rightClickRow(wrapper, '服务器2')
    await click(target(wrapper))
    expect(wrapper.find('.context-menu').exists()).toBe(false)
  })

  it('locks the selection, which now holds the row, after confirmation', async () => {
    await rightClickRow(wrapper, '服务器4')
    await click(getByRole(wrapper, 'menuitem', '锁定匹配进入该区域'))
    expect(wrapper.find('.context-menu').exists()).toBe(false)
    await click(button(wrapper, '确认'))
    expect(callsOf('LockServers')).toEqual([[['s4']]])
  })

  it('clears without confirmation', async () => {
    await rightClickRow(wrapper, '服务器4')
    await click(getByRole(wrapper, 'menuitem', '清除匹配区域锁定规则'))
    expect(callsOf('ClearLock')).toHaveLength(1)
    expect(toastText(wrapper)).toBe('清除完成，锁定规则已移除！')
  })

  describe('copy of the game command', () => {
    let writeText
    beforeEach(() => {
      writeText = vi.fn(async () => {})
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    })

    it('copies the command for the right-clicked server', async () => {
      await rightClickRow(wrapper, '服务器2')
      await click(getByRole(wrapper, 'menuitem', '复制控制台命令到剪贴板 (DOTA2)'))
      expect(callsOf('GetDota2Command')).toEqual([['s2']])
      expect(writeText).toHaveBeenCalledWith('net_option SDRClient_ForceRelayCluster s2')
      expect(toastText(wrapper)).toBe('已复制到剪贴板！在游戏大厅呼出控制台输入即可！')
      expect(wrapper.find('.context-menu').exists()).toBe(false)
    })

    it.each([
      ['ord-2_B', true],
      ['fra; quit', false],
      ['fra\nquit', false],
      ['fra quit', false],
      ['fra"', false],
      ['ｆｒａ', false],
      ['', false],
    ])('puts the command for the code %j on the clipboard: %s', async (code, copied) => {
      wrapper.unmount()
      const servers = sampleServers(2)
      servers[1].code = code
      useBackend({ GetServerList: () => servers })
      wrapper = await mountPage()
      await rightClickRow(wrapper, '服务器2')
      await click(getByRole(wrapper, 'menuitem', '复制控制台命令到剪贴板 (DOTA2)'))
      if (copied) {
        expect(writeText).toHaveBeenCalledWith(`net_option SDRClient_ForceRelayCluster ${code}`)
        expect(toastText(wrapper)).toBe('已复制到剪贴板！在游戏大厅呼出控制台输入即可！')
      } else {
        expect(writeText).not.toHaveBeenCalled()
        expect(toastText(wrapper)).toBe('复制失败: 服务器代码含有控制台不接受的字符')
        expect(wrapper.find('.toast').classes()).toContain('toast-error')
      }
    })

    it('reports a clipboard that refuses the text', async () => {
      writeText.mockRejectedValue(new Error('Document is not focused.'))
      await rightClickRow(wrapper, '服务器2')
      await click(getByRole(wrapper, 'menuitem', '复制控制台命令到剪贴板 (DOTA2)'))
      expect(toastText(wrapper)).toBe('复制失败: Document is not focused.')
    })
  })

  it('is not offered on the map', async () => {
    await click(getByRole(wrapper, 'tab', '地图'))
    getByText(wrapper, '收起服务器列表').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    await flushPromises()
    expect(wrapper.find('.context-menu').exists()).toBe(false)
  })
})
