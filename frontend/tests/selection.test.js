import { describe, expect, it } from 'vitest'
import { lockConfirmMessage } from '../src/lib/lockMessage.js'
import { allSelected, selectAll, selectForContextMenu, setGroup, toggleCode } from '../src/lib/selection.js'
import { sampleServers } from './support/fakeBindings.js'

const codes = (set) => [...set].sort()

describe('selection', () => {
  it('toggles a code and ignores an empty one, always making a new set', () => {
    const start = new Set(['a'])
    expect(codes(toggleCode(start, 'b'))).toEqual(['a', 'b'])
    expect(codes(toggleCode(start, 'a'))).toEqual([])
    expect(toggleCode(start, '')).toBe(start)
    expect(codes(start)).toEqual(['a'])
  })

  it.each([
    ['unselected row replaces the selection', ['a', 'b', 'c'], 'd', ['d']],
    ['selected row keeps the whole selection', ['a', 'b', 'c'], 'b', ['a', 'b', 'c']],
  ])('right-click on a %s', (_, before, code, after) => {
    expect(codes(selectForContextMenu(new Set(before), code))).toEqual(after)
  })

  it('selects all listed servers or none, and adds or removes a group', () => {
    const servers = sampleServers(3)
    expect(codes(selectAll(servers, true))).toEqual(['s1', 's2', 's3'])
    expect(codes(selectAll(servers, false))).toEqual([])
    expect(codes(setGroup(new Set(['s1']), ['s2', 's3'], true))).toEqual(['s1', 's2', 's3'])
    expect(codes(setGroup(new Set(['s1', 's2']), ['s2', 's3'], false))).toEqual(['s1'])
  })

  it('counts everything as selected only for a non-empty list', () => {
    const servers = sampleServers(2)
    expect(allSelected(servers, new Set(['s1', 's2']))).toBe(true)
    expect(allSelected(servers, new Set(['s1']))).toBe(false)
    expect(allSelected([], new Set())).toBe(false)
  })
})

describe('lock confirmation text', () => {
  const servers = sampleServers(10)
  const firstCodes = (n) => new Set(servers.slice(0, n).map((server) => server.code))

  it('lists the names of 8 servers in list order', () => {
    const selection = new Set([...firstCodes(8)].reverse())
    const names = servers.slice(0, 8).map((server) => `• ${server.name}`)
    expect(lockConfirmMessage(servers, selection)).toBe(
      ['确定要锁定到以下 8 个服务器区域吗？', '', ...names, '', '注意：该功能对LSP/WFP类游戏加速器无效！', '游戏仍可能经由保留的中继到达被阻止区域的数据中心；此视图显示游戏实际使用的中继。'].join('\n'),
    )
  })

  it('gives only the count from 9 servers on', () => {
    expect(lockConfirmMessage(servers, firstCodes(9))).toBe(
      '确定要锁定到选中的 9 个服务器区域吗？\n\n注意：该功能对LSP/WFP类游戏加速器无效！\n游戏仍可能经由保留的中继到达被阻止区域的数据中心；此视图显示游戏实际使用的中继。',
    )
  })
})
