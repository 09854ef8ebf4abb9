// The page's only door to the desktop shell. Before the page's scripts run the
// shell defines window.talverin: App.<Operation>(...args) returns a promise that
// resolves with the decoded result or rejects with the back end's error text,
// and Window holds the window operations, which answer nothing.

function shell() {
  const bridge = window.talverin
  if (!bridge) throw '桌面程序未提供接口'
  return bridge
}

// async, so that a missing bridge rejects like any other failure.
async function callApp(operation, ...args) {
  return shell().App[operation](...args)
}

export const GetAppInfo = () => callApp('GetAppInfo')
export const CheckAdmin = () => callApp('CheckAdmin')
export const GetDota2Command = (code) => callApp('GetDota2Command', code)
export const GetServerList = () => callApp('GetServerList')
export const FetchServerData = () => callApp('FetchServerData')
export const TestAllLatency = () => callApp('TestAllLatency')
export const TestLatency = (servers) => callApp('TestLatency', servers)
export const TestSingleLatency = (address) => callApp('TestSingleLatency', address)
export const TestPacketLoss = (codes) => callApp('TestPacketLoss', codes)
export const TestSelectedPacketLoss = (codes) => callApp('TestSelectedPacketLoss', codes)
export const GetFirewallMode = () => callApp('GetFirewallMode')
export const LockServers = (codes) => callApp('LockServers', codes)
export const ClearLock = () => callApp('ClearLock')
export const AddFirewallRules = (addresses) => callApp('AddFirewallRules', addresses)
export const RemoveFirewallRules = () => callApp('RemoveFirewallRules')
export const GetLockStatus = () => callApp('GetLockStatus')
export const VerifyLock = () => callApp('VerifyLock')
export const StartTrafficWatch = () => callApp('StartTrafficWatch')
export const StopTrafficWatch = () => callApp('StopTrafficWatch')
export const GetRelayTraffic = () => callApp('GetRelayTraffic')

// Window operations are fire and forget: the shell sends no answer.
function callWindow(operation, ...args) {
  shell().Window[operation](...args)
}

export const Minimise = () => callWindow('Minimise')
export const ToggleMaximise = () => callWindow('ToggleMaximise')
export const Quit = () => callWindow('Quit')
export const OpenURL = (url) => callWindow('OpenURL', url)
