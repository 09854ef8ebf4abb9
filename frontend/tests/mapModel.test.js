import { describe, expect, it } from 'vitest'
import {
  bestLatency,
  buildMarker,
  groupByLocation,
  groupLabel,
  isValidGeo,
  latencyTone,
  mapLatencyText,
  markerRadius,
} from '../src/lib/mapModel.js'
import { projectGeo, worldPaths } from '../src/lib/worldMap.js'

const at = (code, geo, extra = {}) => ({ name: code, code, geo, latency: -2, packetLoss: -1, ...extra })

describe('coordinates', () => {
  it.each([
    [[0, 0], true],
    [[180, 90], true],
    [[-180, -90], true],
    [[4.9, 52.37, 7], true],
    [[181, 0], false],
    [[0, 91], false],
    [[5], false],
    [['4.9', '52.37'], false],
    [[NaN, 0], false],
    [[Infinity, 0], false],
    [null, false],
    [undefined, false],
    [[], false],
  ])('%j valid: %s', (geo, valid) => {
    expect(isValidGeo(geo)).toBe(valid)
  })
})

describe('grouping by place', () => {
  it('joins coordinates equal at four decimals and keeps first-seen order', () => {
    const servers = [
      at('a', [10.00001, 20]),
      at('x', [-70, -33]),
      at('b', [10.00004, 20]),
      at('c', [10.00006, 20]),
      at('lost', [181, 0]),
      at('none', null),
    ]
    const { groups, unlocated } = groupByLocation(servers)
    expect(groups.map((group) => [group.key, group.servers.map((server) => server.code)])).toEqual([
      ['10.0000,20.0000', ['a', 'b']],
      ['-70.0000,-33.0000', ['x']],
      ['10.0001,20.0000', ['c']],
    ])
    expect(groups[0].geo).toEqual([10.00001, 20])
    expect(unlocated).toBe(2)
  })
})

describe('best latency and tone', () => {
  it.each([
    [[-1, 35, -2], 35, 'good'],
    [[-1, -2], -1, 'timeout'],
    [[-2], -2, 'unknown'],
    [[200, 90], 90, 'medium'],
    [[150], 150, 'bad'],
    [[undefined, -2], -2, 'unknown'],
  ])('latencies %j give %s (%s)', (latencies, best, tone) => {
    const servers = latencies.map((latency, i) => at(`s${i}`, [0, 0], { latency }))
    expect(bestLatency(servers)).toBe(best)
    expect(latencyTone(best)).toBe(tone)
  })

  it.each([
    [79, 'good'],
    [80, 'medium'],
    [149, 'medium'],
    [150, 'bad'],
    [undefined, 'unknown'],
  ])('tone of %s is %s', (latency, tone) => {
    expect(latencyTone(latency)).toBe(tone)
  })
})

describe('marker', () => {
  it.each([
    [1, 7],
    [4, 9],
    [30, 5 + 2 * Math.sqrt(30)],
    [31, 16],
    [100, 16],
  ])('radius for %i servers is %f', (count, radius) => {
    expect(markerRadius(count)).toBeCloseTo(radius, 10)
  })

  it.each([
    [[], 'none', 0],
    [['a'], 'partial', 1],
    [['a', 'b'], 'all', 2],
  ])('selection %j is %s', (selected, state, count) => {
    const group = { key: 'k', geo: [0, 0], servers: [at('a', [0, 0], { latency: 200 }), at('b', [0, 0])] }
    const marker = buildMarker(group, projectGeo, new Set(selected))
    expect(marker.selectionState).toBe(state)
    expect(marker.selectedCount).toBe(count)
    expect(marker.latencyTone).toBe('bad')
  })

  it('names a place by its servers, with latency only when measured', () => {
    const group = { servers: [at('东京', [0, 0], { latency: 35 }), at('首尔', [0, 0]), at('大阪', [0, 0], { latency: -1 })] }
    expect(groupLabel(group)).toBe('东京 35ms / 首尔 / 大阪 超时')
    expect([-2, -1, 0].map(mapLatencyText)).toEqual(['未测试', '超时', '0ms'])
  })
})

describe('world projection', () => {
  it('fits the globe into (24, 18)-(936, 502) of the 960 by 520 plane', () => {
    expect(projectGeo([0, 0])).toEqual([480, 260])
    const [left] = projectGeo([-180, 0])
    const [right] = projectGeo([180, 0])
    expect(left).toBeCloseTo(24, 6)
    expect(right).toBeCloseTo(936, 6)
    const [, top] = projectGeo([0, 90])
    expect(top).toBeCloseTo(22.88, 1)
  })

  it('draws a path for every country of the atlas', () => {
    const { sphere, graticule, countries } = worldPaths()
    expect(sphere).toMatch(/^M/)
    expect(graticule).toMatch(/^M/)
    expect(countries.length).toBeGreaterThan(170)
    expect(new Set(countries.map((country) => country.key)).size).toBe(countries.length)
  })
})
