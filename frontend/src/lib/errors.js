// The bridge rejects with the back end's error text as a plain string; other
// failures (the clipboard, a missing bridge) may reject with an Error instead.
export function failureText(reason) {
  if (typeof reason === 'string') return reason
  if (reason && typeof reason.message === 'string') return reason.message
  return String(reason)
}
