import { describe, expect, it } from 'vitest'
import { addressSummary, addressTitle, latencyCell, lossCell } from '../src/lib/format.js'

describe('latency cell', () => {
  it.each([
    [-2, '-', ''],
    [-1, '超时', 'latency-timeout'],
    [undefined, '超时', 'latency-timeout'],
    [0, '0ms', 'latency-good'],
    [79, '79ms', 'latency-good'],
    [80, '80ms', 'latency-medium'],
    [149, '149ms', 'latency-medium'],
    [150, '150ms', 'latency-bad'],
  ])('%s shows %s with class "%s"', (latency, text, cls) => {
    expect(latencyCell(latency)).toEqual({ text, cls })
  })
})

describe('loss cell', () => {
  it.each([
    [undefined, '-', ''],
    [null, '-', ''],
    [-1, '-', ''],
    [0, '0%', 'loss-good'],
    // The class follows the measured value, the text is rounded halves up.
    [0.4, '0%', 'loss-medium'],
    [0.5, '1%', 'loss-medium'],
    [10, '10%', 'loss-medium'],
    [10.2, '10%', 'loss-bad'],
    [10.5, '11%', 'loss-bad'],
    [100, '100%', 'loss-bad'],
  ])('%s shows %s with class "%s"', (loss, text, cls) => {
    expect(lossCell(loss)).toEqual({ text, cls })
  })
})

describe('address summary', () => {
  it.each([
    [null, '-', ''],
    [[], '-', ''],
    [['1.1.1.1'], '1.1.1.1', '1.1.1.1'],
    [['1.1.1.1', '2.2.2.2', '3.3.3.3'], '1.1.1.1 (+2)', '1.1.1.1, 2.2.2.2, 3.3.3.3'],
  ])('%j shows %s', (ips, summary, title) => {
    expect(addressSummary(ips)).toBe(summary)
    expect(addressTitle(ips)).toBe(title)
  })
})
