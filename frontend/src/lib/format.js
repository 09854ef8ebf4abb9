// Texts and classes of the table's cells.

const NOT_MEASURED_LATENCY = -2
const TIMED_OUT_LATENCY = -1

// Math.round rounds halves up (10.5 gives 11), which is the rounding we show.
export function percentText(value) {
  return `${Math.round(value)}%`
}

export function latencyClass(latency) {
  if (latency < 80) return 'latency-good'
  if (latency < 150) return 'latency-medium'
  return 'latency-bad'
}

export function latencyCell(latency) {
  if (latency === NOT_MEASURED_LATENCY) return { text: '-', cls: '' }
  if (latency === TIMED_OUT_LATENCY || latency == null) {
    return { text: '超时', cls: 'latency-timeout' }
  }
  return { text: `${latency}ms`, cls: latencyClass(latency) }
}

export function hasLoss(packetLoss) {
  return typeof packetLoss === 'number' && packetLoss >= 0
}

// The class follows the measured value, not the rounded text: 10.2 shows 10% but is bad.
export function lossClass(packetLoss) {
  if (packetLoss === 0) return 'loss-good'
  if (packetLoss <= 10) return 'loss-medium'
  return 'loss-bad'
}

export function lossCell(packetLoss) {
  if (!hasLoss(packetLoss)) return { text: '-', cls: '' }
  return { text: percentText(packetLoss), cls: lossClass(packetLoss) }
}

export function addressSummary(ips) {
  if (!ips || ips.length === 0) return '-'
  if (ips.length === 1) return ips[0]
  return `${ips[0]} (+${ips.length - 1})`
}

export function addressTitle(ips) {
  return (ips || []).join(', ')
}
