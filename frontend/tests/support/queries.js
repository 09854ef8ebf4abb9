// Finding things the way a person does: by role and accessible name, or by
// the text on screen. Enough of the rules for this page's markup.

const IMPLICIT_ROLES = {
  button: () => 'button',
  a: () => 'link',
  table: () => 'table',
  tr: () => 'row',
  input: (element) => (element.type === 'checkbox' ? 'checkbox' : 'textbox'),
}

function roleOf(element) {
  const explicit = element.getAttribute('role')
  if (explicit) return explicit
  const implicit = IMPLICIT_ROLES[element.tagName.toLowerCase()]
  return implicit ? implicit(element) : null
}

const squash = (text) => text.replace(/\s+/g, ' ').trim()

export function accessibleName(element) {
  return squash(element.getAttribute('aria-label') ?? (element.textContent || element.getAttribute('title') || ''))
}

function matches(name, wanted) {
  if (wanted === undefined) return true
  return wanted instanceof RegExp ? wanted.test(name) : name === wanted
}

function root(container) {
  return container.element ?? container
}

export function queryAllByRole(container, role, name) {
  const all = [root(container), ...root(container).querySelectorAll('*')]
  return all.filter((element) => roleOf(element) === role && matches(accessibleName(element), name))
}

export function getByRole(container, role, name) {
  const found = queryAllByRole(container, role, name)
  if (found.length !== 1) {
    throw new Error(`expected one ${role} named ${name}, found ${found.length}`)
  }
  return found[0]
}

// The innermost elements whose own text matches, as the eye reads them.
export function queryAllByText(container, wanted) {
  const all = [...root(container).querySelectorAll('*')]
  const hits = all.filter((element) => matches(squash(element.textContent), wanted))
  return hits.filter((element) => !hits.some((other) => other !== element && element.contains(other)))
}

export function getByText(container, wanted) {
  const found = queryAllByText(container, wanted)
  if (found.length === 0) throw new Error(`no element with text ${wanted}`)
  return found[0]
}

export function rowOf(container, serverName) {
  return getByText(container, serverName).closest('tr')
}
