// The live traffic watch as the page runs it: switched on and off by the toolbar's
// toggle, polled once a second while on. One state for the whole page.
import { ref } from 'vue'
import { GetRelayTraffic, StartTrafficWatch, StopTrafficWatch } from '../bindings.js'
import { trafficRates } from '../lib/relayTraffic.js'

export const POLL_MS = 1000

const on = ref(false)
const rates = ref(new Map())
let timer = null
let last = null // { rows, at }

async function poll() {
  try {
    const rows = (await GetRelayTraffic()) ?? []
    const at = Date.now()
    rates.value = trafficRates(last?.rows ?? null, rows, last ? (at - last.at) / 1000 : 0)
    last = { rows, at }
  } catch {
    // A missed sample is shown by the next one.
  }
}

export function useRelayTraffic() {
  return { on, rates }
}

// Rejects with the back end's text when the watch cannot start; nothing changes then.
export async function startTraffic() {
  if (on.value) return
  await StartTrafficWatch()
  on.value = true
  last = null
  rates.value = new Map()
  await poll()
  timer = setInterval(poll, POLL_MS)
}

export async function stopTraffic() {
  if (!on.value) return
  clearInterval(timer)
  timer = null
  on.value = false
  last = null
  rates.value = new Map()
  await StopTrafficWatch()
}
