// Installed into the page before its scripts run: a stand-in for the desktop
// shell's bridge, answering from a route table and recording every call.
// Serialised by Playwright, so it must not refer to anything outside itself.
export function installFakeShell({ servers, delayMs }) {
  let list = servers.map((server) => ({ ...server }))
  const unlocked = { locked: false, known: true, blockedAddresses: 0, keptCodes: null, revision: null, missing: 0, extra: 0, newCodes: [] }
  let lock = unlocked
  const calls = []
  const pause = () => new Promise((resolve) => setTimeout(resolve, delayMs))
  // An operation held by the test answers only once released, so a busy state the
  // test wants to see cannot be over before it looks.
  const held = {}
  const hold = (operation) => {
    let release
    held[operation] = { done: new Promise((resolve) => (release = resolve)), release }
  }
  const release = (operation) => held[operation]?.release()
  const latencyOf = (index) => [12, 45, 79, 80, 120, 149, 150, 230, -1][index % 9]
  const lossOf = (index) => [0, 0.4, 10, 10.2, 10.5, 30][index % 6]
  const byLoss = (a, b) => (a.packetLoss < 0) - (b.packetLoss < 0) || a.packetLoss - b.packetLoss

  const routes = {
    CheckAdmin: () => true,
    GetAppInfo: () => ({ firewallMode: 'nftables', hostname: 'test', isAdmin: true, serverCount: list.length }),
    GetServerList: () => list,
    TestAllLatency: () => {
      list = list.map((server, i) => ({ ...server, latency: latencyOf(i) }))
      return list
    },
    TestSelectedPacketLoss: (codes) => {
      list = list.map((server, i) => (codes.includes(server.code) ? { ...server, packetLoss: lossOf(i) } : server))
      list = [...list].sort(byLoss)
      return list
    },
    LockServers: (codes) => {
      const blocked = list.filter((server) => !codes.includes(server.code)).flatMap((server) => server.ips ?? [])
      lock = { ...unlocked, locked: true, blockedAddresses: new Set(blocked).size, keptCodes: codes, revision: 1 }
      return null
    },
    ClearLock: () => {
      lock = unlocked
      return null
    },
    GetLockStatus: () => lock,
    VerifyLock: () => ({ blockedProbed: list.length - lock.keptCodes.length, blockedAnswered: [], keptProbed: 2, keptAnswered: 2 }),
    GetDota2Command: (code) => `net_option SDRClient_ForceRelayCluster ${code}`,
    StartTrafficWatch: () => null,
    StopTrafficWatch: () => null,
    GetRelayTraffic: () => [],
  }

  const App = new Proxy(
    {},
    {
      get: (_, operation) => async (...args) => {
        calls.push({ operation, args })
        await pause()
        await held[operation]?.done
        const route = routes[operation]
        if (!route) throw `未实现: ${operation}`
        return JSON.parse(JSON.stringify(route(...args)))
      },
    },
  )
  const Window = new Proxy({}, { get: (_, operation) => (...args) => calls.push({ operation, args }) })

  window.talverin = { App, Window }
  window.__talverinCalls = calls
  window.__hold = hold
  window.__release = release
  window.__clipboard = null
  Object.defineProperty(navigator, 'clipboard', {
    value: { writeText: async (text) => void (window.__clipboard = text) },
  })
  window.__cspViolations = []
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`)
  })
}
