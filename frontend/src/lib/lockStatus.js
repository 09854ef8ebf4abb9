// The lock as GetLockStatus and VerifyLock describe it, in the page's words.

export function isLocked(status) {
  return Boolean(status?.locked)
}

// A status whose read failed (known false) says nothing about the lock.
export function isUnknown(status) {
  return status?.known === false
}

// Without stored codes (a lock written by hand or by an older version) the page cannot
// say how many regions are kept, only how many addresses are blocked. Without the
// rights to read the firewall, or when reading it failed, no lock found is no proof
// that there is none.
export function lockSummary(status, canRead = true) {
  if (!isLocked(status)) {
    if (!canRead) return '锁定状态未知（需要管理员权限）'
    return isUnknown(status) ? '锁定状态未知（无法读取防火墙规则）' : '未锁定'
  }
  if (Array.isArray(status.keptCodes)) return `已锁定: 保留 ${status.keptCodes.length} 个区域`
  return `已锁定: 阻止 ${status.blockedAddresses} 个地址`
}

export function isStale(status) {
  return isLocked(status) && (status.missing > 0 || status.extra > 0 || (status.newCodes?.length ?? 0) > 0)
}

export function staleText(status) {
  const added = status.newCodes?.length ?? 0
  return `锁定规则已过期: 漏封 ${status.missing} 个地址，误封 ${status.extra} 个地址，新增 ${added} 个区域`
}

// A new lock with the stored codes brings the rules up to date; without them there is
// nothing to lock again with.
export function canRelock(status) {
  return isStale(status) && Array.isArray(status.keptCodes)
}

// The codes of the servers whose relays the lock blocks: neither kept nor new, and
// with relays to block. Unknown without stored codes.
export function blockedCodes(servers, status) {
  if (!isLocked(status) || !Array.isArray(status.keptCodes)) return new Set()
  const spared = new Set([...status.keptCodes, ...(status.newCodes ?? [])])
  return new Set(
    servers.filter((server) => !spared.has(server.code) && (server.ips?.length ?? 0) > 0).map((server) => server.code),
  )
}

// The second sentence of a lock's success message.
export function verificationText(result) {
  const answered = result.blockedAnswered?.length ?? 0
  if (answered > 0) return `经检测，有 ${answered} 个被阻止的中继仍有应答！`
  return `经检测，被阻止的 ${result.blockedProbed} 个中继均无应答。`
}

// The lasting warning when blocked relays still answer; empty when none does.
export function overrideWarning(result) {
  const answered = result.blockedAnswered ?? []
  if (answered.length === 0) return ''
  return (
    `锁定规则对 ${answered.length} 个中继未生效（${answered.join(', ')}），` +
    '可能有其他防火墙产品覆盖了系统防火墙。'
  )
}
