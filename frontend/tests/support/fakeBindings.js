// Stands in for src/bindings.js: every operation answers from a route table
// that each test fills in, and every call is recorded.

export const backend = { routes: {}, calls: [] }

export function sampleServers(count = 3) {
  return Array.from({ length: count }, (_, i) => ({
    name: `服务器${i + 1}`,
    code: `s${i + 1}`,
    desc: `描述${i + 1}`,
    ips: [`198.18.0.${i + 1}`],
    note: '',
    geo: [10 + i * 20, 20],
    latency: -2,
    packetLoss: -1,
  }))
}

function defaultRoutes() {
  return {
    CheckAdmin: () => true,
    GetAppInfo: () => ({ firewallMode: 'nftables', hostname: 'test', isAdmin: true, serverCount: 3 }),
    GetServerList: () => sampleServers(),
    GetDota2Command: (code) => `net_option SDRClient_ForceRelayCluster ${code}`,
    LockServers: () => null,
    ClearLock: () => null,
    GetLockStatus: () => unlockedStatus(),
    VerifyLock: () => ({ blockedProbed: 2, blockedAnswered: [], keptProbed: 1, keptAnswered: 1 }),
    StartTrafficWatch: () => null,
    StopTrafficWatch: () => null,
    GetRelayTraffic: () => [],
  }
}

export function unlockedStatus() {
  return { locked: false, known: true, blockedAddresses: 0, keptCodes: null, revision: null, missing: 0, extra: 0, newCodes: [] }
}

// Routes override the defaults; a route that throws a text rejects with it,
// as the bridge does with the back end's error text.
export function useBackend(routes = {}) {
  backend.calls = []
  backend.routes = { ...defaultRoutes(), ...routes }
}

export function callsOf(operation) {
  return backend.calls.filter((call) => call.operation === operation).map((call) => call.args)
}

// A promise the test settles itself, to look at the page while a call runs.
export function pending() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject, route: () => promise }
}

function operation(name) {
  return (...args) => {
    backend.calls.push({ operation: name, args })
    const route = backend.routes[name]
    if (!route) return Promise.reject(`no route for ${name}`)
    return new Promise((resolve) => resolve(route(...args)))
  }
}

export const GetAppInfo = operation('GetAppInfo')
export const CheckAdmin = operation('CheckAdmin')
export const GetDota2Command = operation('GetDota2Command')
export const GetServerList = operation('GetServerList')
export const FetchServerData = operation('FetchServerData')
export const TestAllLatency = operation('TestAllLatency')
export const TestLatency = operation('TestLatency')
export const TestSingleLatency = operation('TestSingleLatency')
export const TestPacketLoss = operation('TestPacketLoss')
export const TestSelectedPacketLoss = operation('TestSelectedPacketLoss')
export const GetFirewallMode = operation('GetFirewallMode')
export const LockServers = operation('LockServers')
export const ClearLock = operation('ClearLock')
export const AddFirewallRules = operation('AddFirewallRules')
export const RemoveFirewallRules = operation('RemoveFirewallRules')
export const GetLockStatus = operation('GetLockStatus')
export const VerifyLock = operation('VerifyLock')
export const StartTrafficWatch = operation('StartTrafficWatch')
export const StopTrafficWatch = operation('StopTrafficWatch')
export const GetRelayTraffic = operation('GetRelayTraffic')

const windowOperation = (name) => (...args) => void backend.calls.push({ operation: name, args })

export const Minimise = windowOperation('Minimise')
export const ToggleMaximise = windowOperation('ToggleMaximise')
export const Quit = windowOperation('Quit')
export const OpenURL = windowOperation('OpenURL')
