// The lock as the firewall holds it, shared by the status bar and the server list:
// read after the list loads and after every lock and clear, never kept from memory.
import { ref } from 'vue'
import { GetLockStatus, VerifyLock } from '../bindings.js'
import { failureText } from '../lib/errors.js'
import { overrideWarning, verificationText } from '../lib/lockStatus.js'

const status = ref(null) // GetLockStatus's answer; null until the first one
const warning = ref('') // lasting: blocked relays that still answered
const relockRequests = ref(0) // counts the status bar's requests to lock again

export function useLockState() {
  return { status, warning, relockRequests }
}

// GetLockStatus never fails (a firewall it could not read comes as known false); a
// bridge that cannot ask leaves the status unknown.
export async function refreshLockStatus() {
  try {
    status.value = await GetLockStatus()
  } catch {
    status.value = null
  }
}

// After a successful lock: probes the relays and answers the sentence for the success
// message; the lasting warning follows what was found.
export async function verifyNewLock() {
  try {
    const result = await VerifyLock()
    warning.value = overrideWarning(result)
    return verificationText(result)
  } catch (reason) {
    warning.value = ''
    return `锁定检测失败: ${failureText(reason)}`
  }
}

export function requestRelock() {
  relockRequests.value += 1
}

export function dismissWarning() {
  warning.value = ''
}

// A fresh page for every test.
export function resetLockState() {
  status.value = null
  warning.value = ''
  relockRequests.value = 0
}
