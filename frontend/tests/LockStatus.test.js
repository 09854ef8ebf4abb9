import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { callsOf, pending, sampleServers, unlockedStatus, useBackend } from './support/fakeBindings.js'
import { getByRole, queryAllByRole } from './support/queries.js'
import { button, click, clickRow, mountPage, rowOf, toastText } from './support/page.js'

vi.mock('../src/bindings.js', () => import('./support/fakeBindings.js'))

let wrapper
beforeEach(() => useBackend())
afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
})

const lockText = () => wrapper.find('.lock-status').text().replace(/\s+/g, ' ')
const blockedRows = () => wrapper.findAll('tbody tr.blocked').map((row) => row.find('.col-name').text())
const locked = (fields = {}) => ({ ...unlockedStatus(), locked: true, blockedAddresses: 2, keptCodes: ['s1'], revision: 7, ...fields })
const answers = (blockedAnswered) => ({ blockedProbed: 2, blockedAnswered, keptProbed: 1, keptAnswered: 1 })
const rejecting = (text) => () => {
  throw text
}

// The back end's firewall, as GetLockStatus reads it: each lock or clear changes it.
function firewall(initial) {
  let status = initial
  return {
    GetLockStatus: () => status,
    LockServers: (codes) => void (status = locked({ keptCodes: codes })),
    ClearLock: () => void (status = unlockedStatus()),
  }
}

describe('the lock at start', () => {
  it('is read once the list has loaded', async () => {
    const list = pending()
    useBackend({ GetServerList: list.route })
    wrapper = await mountPage()
    expect(callsOf('GetLockStatus')).toHaveLength(0)
    list.resolve(sampleServers())
    await flushPromises()
    expect(callsOf('GetLockStatus')).toHaveLength(1)
    expect(lockText()).toBe('未锁定')
    expect(blockedRows()).toEqual([])
  })

  it.each([
    ['kept codes', locked({ keptCodes: ['s1', 'gone'] }), '已锁定: 保留 2 个区域', ['服务器2', '服务器3']],
    ['a region new since the lock', locked({ newCodes: ['s3'], missing: 0 }), '已锁定: 保留 1 个区域', ['服务器2']],
    // Written by hand: which servers are blocked is not known.
    ['no stored codes', locked({ keptCodes: null, blockedAddresses: 5 }), '已锁定: 阻止 5 个地址', []],
  ])('shows a lock with %s and marks the blocked servers', async (_, status, summary, blocked) => {
    useBackend({ GetLockStatus: () => status })
    wrapper = await mountPage()
    expect(lockText()).toContain(summary)
    expect(blockedRows()).toEqual(blocked)
    for (const name of blocked) expect(rowOf(wrapper, name).querySelector('[aria-label="已阻止"]')).not.toBeNull()
    expect(rowOf(wrapper, '服务器1').querySelector('[aria-label="已阻止"]')).toBeNull()
  })

  it('cannot tell an unlocked firewall from an unreadable one without rights', async () => {
    useBackend({ CheckAdmin: () => false })
    wrapper = await mountPage()
    expect(lockText()).toBe('锁定状态未知（需要管理员权限）')
    wrapper.unmount()
    useBackend({ CheckAdmin: () => false, GetLockStatus: () => locked() })
    wrapper = await mountPage()
    expect(lockText()).toBe('已锁定: 保留 1 个区域')
  })

  // A read that failed (through pkexec: not authorised) is no proof of no lock, with
  // rights or without.
  it.each([
    [true, '锁定状态未知（无法读取防火墙规则）'],
    [false, '锁定状态未知（需要管理员权限）'],
  ])('shows a status it could not read as unknown (rights: %s)', async (isAdmin, text) => {
    useBackend({ CheckAdmin: () => isAdmin, GetLockStatus: () => ({ ...unlockedStatus(), known: false }) })
    wrapper = await mountPage()
    expect(lockText()).toBe(text)
    expect(lockText()).not.toContain('未锁定')
    expect(blockedRows()).toEqual([])
  })

  it('marks the blocked servers on the map too', async () => {
    useBackend({ GetLockStatus: () => locked() })
    wrapper = await mountPage()
    await click(getByRole(wrapper, 'tab', '地图'))
    const markers = queryAllByRole(wrapper, 'button').filter((b) => b.classList.contains('map-point-group'))
    expect(markers.map((m) => m.getAttribute('aria-label'))).toEqual(['服务器1', '服务器2（已阻止）', '服务器3（已阻止）'])
    expect(markers.map((m) => m.classList.contains('blocked'))).toEqual([false, true, true])
    expect(wrapper.findAll('.map-server-row.blocked').map((row) => row.find('.map-row-name').text())).toEqual([
      '服务器2',
      '服务器3',
    ])
  })
})

describe('a lock behind the catalogue', () => {
  const stale = locked({ keptCodes: ['s1', 's3'], missing: 1, extra: 0, newCodes: ['s4'] })

  it('warns with the counts and locks again with the stored codes after confirmation', async () => {
    const backend = firewall(stale)
    useBackend(backend)
    wrapper = await mountPage()
    expect(lockText()).toBe('已锁定: 保留 2 个区域 锁定规则已过期: 漏封 1 个地址，误封 0 个地址，新增 1 个区域 更新锁定')

    await clickRow(wrapper, '服务器2') // the selection plays no part
    await click(button(wrapper, '更新锁定'))
    const dialog = getByRole(wrapper, 'dialog', '确认锁定')
    expect(dialog.querySelector('.dialog-message').textContent).toBe(
      '确定要锁定到以下 2 个服务器区域吗？\n\n• 服务器1\n• 服务器3\n\n注意：该功能对LSP/WFP类游戏加速器无效！\n游戏仍可能经由保留的中继到达被阻止区域的数据中心；此视图显示游戏实际使用的中继。',
    )
    expect(callsOf('LockServers')).toHaveLength(0)
    await click(getByRole(dialog, 'button', '确认'))
    expect(callsOf('LockServers')).toEqual([[['s1', 's3']]])
    expect(callsOf('VerifyLock')).toHaveLength(1)
    expect(toastText(wrapper)).toBe('操作完成，已锁定到 2 个服务器区域！经检测，被阻止的 2 个中继均无应答。')
    expect(lockText()).toBe('已锁定: 保留 2 个区域')
    expect(queryAllByRole(wrapper, 'button', '更新锁定')).toHaveLength(0)
  })

  it.each([
    ['extra', locked({ extra: 2 }), '误封 2 个地址'],
    ['missing', locked({ missing: 3 }), '漏封 3 个地址'],
  ])('warns on %s addresses alone', async (_, status, part) => {
    useBackend({ GetLockStatus: () => status })
    wrapper = await mountPage()
    expect(lockText()).toContain(part)
  })

  it('offers no update without stored codes, nor without rights', async () => {
    useBackend({ GetLockStatus: () => locked({ keptCodes: null, missing: 1 }) })
    wrapper = await mountPage()
    expect(lockText()).toContain('锁定规则已过期')
    expect(queryAllByRole(wrapper, 'button', '更新锁定')).toHaveLength(0)
    wrapper.unmount()

    useBackend({ GetLockStatus: () => stale, CheckAdmin: () => false })
    wrapper = await mountPage()
    expect(button(wrapper, '更新锁定').disabled).toBe(true)
  })
})

describe('every lock is verified', () => {
  async function lockFirstServer() {
    await clickRow(wrapper, '服务器1')
    await click(button(wrapper, '锁定选中匹配区域'))
    await click(button(wrapper, '确认'))
  }

  it('keeps the buttons busy while it probes, then reports in the success message', async () => {
    const verify = pending()
    useBackend({ ...firewall(unlockedStatus()), VerifyLock: verify.route })
    wrapper = await mountPage()
    await lockFirstServer()
    expect(callsOf('VerifyLock')).toHaveLength(1)
    expect(button(wrapper, '清除锁定规则').disabled).toBe(true)
    expect(toastText(wrapper)).toBeNull()

    verify.resolve(answers([]))
    await flushPromises()
    expect(toastText(wrapper)).toBe('操作完成，已锁定到 1 个服务器区域！经检测，被阻止的 2 个中继均无应答。')
    expect(lockText()).toBe('已锁定: 保留 1 个区域')
    expect(queryAllByRole(wrapper, 'alert')).toHaveLength(0)
  })

  it('warns for good when blocked relays answer, until dismissed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    useBackend({ ...firewall(unlockedStatus()), VerifyLock: () => answers(['198.18.0.2', '198.18.0.3']) })
    wrapper = await mountPage()
    await lockFirstServer()
    expect(toastText(wrapper)).toBe('操作完成，已锁定到 1 个服务器区域！经检测，有 2 个被阻止的中继仍有应答！')
    const warning = '锁定规则对 2 个中继未生效（198.18.0.2, 198.18.0.3），可能有其他防火墙产品覆盖了系统防火墙。'
    vi.advanceTimersByTime(60000)
    await flushPromises()
    expect(toastText(wrapper)).toBeNull()
    expect(wrapper.find('.lock-alert').text()).toContain(warning)

    await click(button(wrapper, '知道了'))
    expect(wrapper.find('.lock-alert').exists()).toBe(false)
  })

  it('drops the warning with a clear, which returns the status to unlocked', async () => {
    useBackend({ ...firewall(unlockedStatus()), VerifyLock: () => answers(['198.18.0.2']) })
    wrapper = await mountPage()
    await lockFirstServer()
    expect(wrapper.find('.lock-alert').exists()).toBe(true)
    await click(button(wrapper, '清除锁定规则'))
    expect(toastText(wrapper)).toBe('清除完成，锁定规则已移除！')
    expect(lockText()).toBe('未锁定')
    expect(blockedRows()).toEqual([])
    expect(wrapper.find('.lock-alert').exists()).toBe(false)
  })

  it('says so when the check itself fails', async () => {
    useBackend({ ...firewall(unlockedStatus()), VerifyLock: rejecting('当前没有生效的锁定规则') })
    wrapper = await mountPage()
    await lockFirstServer()
    expect(toastText(wrapper)).toBe('操作完成，已锁定到 1 个服务器区域！锁定检测失败: 当前没有生效的锁定规则')
  })

  it('reads the status again after a failed lock, and verifies nothing', async () => {
    useBackend({ LockServers: rejecting('创建ICMP规则失败: 拒绝访问') })
    wrapper = await mountPage()
    await lockFirstServer()
    expect(toastText(wrapper)).toBe('锁定失败: 创建ICMP规则失败: 拒绝访问')
    expect(callsOf('VerifyLock')).toHaveLength(0)
    expect(callsOf('GetLockStatus')).toHaveLength(2)
  })
})
