// The Dota 2 command goes into the game's console, where a ";", a blank or a line
// break in the code would begin a second command. Every real relay code is made of
// ASCII letters, digits, "-" and "_"; any other code is never put on the clipboard.
const CONSOLE_SAFE_CODE = /^[A-Za-z0-9_-]+$/

export function isConsoleSafeCode(code) {
  return typeof code === 'string' && CONSOLE_SAFE_CODE.test(code)
}
