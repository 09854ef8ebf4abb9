import { flushPromises, mount } from '@vue/test-utils'
import App from '../../src/App.vue'
import { resetLockState } from '../../src/composables/lockState.js'
import { getByRole, getByText, queryAllByText, rowOf } from './queries.js'

// The whole page, started against the fake back end and settled. What the page shares
// between its parts starts afresh, as it does when the program starts.
export async function mountPage() {
  resetLockState()
  const wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

export const button = (wrapper, name) => getByRole(wrapper, 'button', name)

export async function click(element) {
  element.click()
  await flushPromises()
}

export async function clickRow(wrapper, name) {
  await click(rowOf(wrapper, name))
}

export async function rightClickRow(wrapper, name, x = 120, y = 240) {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y })
  rowOf(wrapper, name).dispatchEvent(event)
  await flushPromises()
  return event
}

export function toastText(wrapper) {
  return wrapper.find('[role="status"]').exists() ? wrapper.find('[role="status"]').text() : null
}

export function selectedNames(wrapper) {
  return wrapper.findAll('tbody tr.selected').map((row) => row.find('.col-name').text())
}

export { getByText, queryAllByText, rowOf }
