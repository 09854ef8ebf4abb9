// The confirmation text of a lock: up to this many names are listed, beyond
// it only their number, so the dialog stays readable.
const MAX_LISTED_NAMES = 8
import { TRAFFIC_NOTE } from './relayTraffic.js'

const WARNING = '注意：该功能对LSP/WFP类游戏加速器无效！'

export function lockConfirmMessage(servers, selection) {
  const count = selection.size
  if (count > MAX_LISTED_NAMES) {
    return `确定要锁定到选中的 ${count} 个服务器区域吗？\n\n${WARNING}\n${TRAFFIC_NOTE}`
  }
  const names = servers
    .filter((server) => selection.has(server.code))
    .map((server) => `• ${server.name}`)
  return [`确定要锁定到以下 ${count} 个服务器区域吗？`, '', ...names, '', WARNING, TRAFFIC_NOTE].join('\n')
}
