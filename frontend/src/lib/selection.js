// The selection is a set of server codes. Every change makes a new set so that
// the table, the map and the toolbar all see it change.

export function toggleCode(selection, code) {
  if (!code) return selection
  const next = new Set(selection)
  if (next.has(code)) next.delete(code)
  else next.add(code)
  return next
}

export function selectAll(servers, checked) {
  return checked ? new Set(servers.map((server) => server.code)) : new Set()
}

export function setGroup(selection, codes, selected) {
  const next = new Set(selection)
  for (const code of codes) {
    if (selected) next.add(code)
    else next.delete(code)
  }
  return next
}

// A right-click acts on the selection the user sees: a selected row keeps the
// whole selection, an unselected one replaces it.
export function selectForContextMenu(selection, code) {
  return selection.has(code) ? selection : new Set([code])
}

export function allSelected(servers, selection) {
  return servers.length > 0 && servers.every((server) => selection.has(server.code))
}
