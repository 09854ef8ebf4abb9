// The live traffic view's figures: from two samples of GetRelayTraffic a second or so
// apart, per server the packets per second the game sent to its relays and the
// attempts the lock dropped since the watch began.

// The one honest caveat of the view, shown beside the toggle and in the lock dialog.
export const TRAFFIC_NOTE = '游戏仍可能经由保留的中继到达被阻止区域的数据中心；此视图显示游戏实际使用的中继。'

// rows: the latest sample; previous: the one before it (or null); seconds between them.
// Returns a Map from code to { rate, packets, dropped } (dropped: null when unknown).
export function trafficRates(previous, rows, seconds) {
  const before = new Map((previous ?? []).map((row) => [row.code, row.packets]))
  const rates = new Map()
  for (const row of rows ?? []) {
    const sent = row.packets - (before.get(row.code) ?? 0)
    const rate = previous && seconds > 0 ? Math.max(0, sent) / seconds : 0
    rates.set(row.code, { rate, packets: row.packets, dropped: row.dropped ?? null })
  }
  return rates
}

// The row's text: the rate to the relays, and the drops when there are any.
export function trafficText(entry) {
  if (!entry) return ''
  const rate = entry.rate >= 10 ? Math.round(entry.rate) : Math.round(entry.rate * 10) / 10
  const parts = [`${rate} 包/秒`]
  if (entry.dropped > 0) parts.push(`已拦截 ${entry.dropped} 次`)
  return parts.join(' · ')
}
