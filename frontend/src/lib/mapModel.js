// Servers on the map: which coordinates count, how servers at one place are
// grouped, and the colour, size and texts of each marker.
import { percentText } from './format.js'

const NOT_MEASURED = -2
const TIMED_OUT = -1

function isCoordinate(value, limit) {
  return typeof value === 'number' && Number.isFinite(value) && Math.abs(value) <= limit
}

// geo is longitude then latitude in degrees, as the catalogue gives it.
export function isValidGeo(geo) {
  return Array.isArray(geo) && geo.length >= 2 && isCoordinate(geo[0], 180) && isCoordinate(geo[1], 90)
}

// Four decimals (about 11 m) decide whether two servers stand at one place.
export function locationKey(longitude, latitude) {
  return `${Number(longitude).toFixed(4)},${Number(latitude).toFixed(4)}`
}

// Groups keep the order in which their keys first appear in the list.
export function groupByLocation(servers) {
  const groups = new Map()
  let unlocated = 0
  for (const server of servers) {
    if (!isValidGeo(server.geo)) {
      unlocated += 1
      continue
    }
    const geo = [Number(server.geo[0]), Number(server.geo[1])]
    const key = locationKey(geo[0], geo[1])
    if (!groups.has(key)) groups.set(key, { key, geo, servers: [] })
    groups.get(key).servers.push(server)
  }
  return { groups: [...groups.values()], unlocated }
}

export function bestLatency(servers) {
  const measured = servers
    .map((server) => server.latency)
    .filter((latency) => typeof latency === 'number' && Number.isFinite(latency) && latency >= 0)
  if (measured.length > 0) return Math.min(...measured)
  return servers.some((server) => server.latency === TIMED_OUT) ? TIMED_OUT : NOT_MEASURED
}

export function latencyTone(latency) {
  if (latency == null || latency === NOT_MEASURED) return 'unknown'
  if (latency === TIMED_OUT) return 'timeout'
  if (latency < 80) return 'good'
  if (latency < 150) return 'medium'
  return 'bad'
}

// Grows with the square root so that big groups stand out without covering
// their neighbours; capped at 16 (reached from 31 servers on).
export function markerRadius(count) {
  return Math.min(16, 5 + 2 * Math.sqrt(count))
}

export function selectionState(selectedCount, size) {
  if (selectedCount === 0) return 'none'
  return selectedCount === size ? 'all' : 'partial'
}

export function hasLatency(server) {
  return server.latency != null && server.latency !== NOT_MEASURED
}

export function mapLatencyText(latency) {
  if (latency == null || latency === NOT_MEASURED) return '未测试'
  if (latency === TIMED_OUT) return '超时'
  return `${latency}ms`
}

export function serverLabel(server) {
  return hasLatency(server) ? `${server.name} ${mapLatencyText(server.latency)}` : server.name
}

export function groupLabel(group) {
  return group.servers.map(serverLabel).join(' / ')
}

export { hasLoss, lossClass } from './format.js'
export const lossText = percentText

// One marker per group: its place in the map plane and what it shows.
export function buildMarker(group, project, selectedCodes) {
  const [x, y] = project(group.geo)
  const selectedCount = group.servers.filter((server) => selectedCodes.has(server.code)).length
  const latency = bestLatency(group.servers)
  return {
    ...group,
    x,
    y,
    radius: markerRadius(group.servers.length),
    selectedCount,
    selectionState: selectionState(selectedCount, group.servers.length),
    latency,
    latencyTone: latencyTone(latency),
  }
}
