import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import ServerMapView from '../src/components/ServerMapView.vue'
import { getByRole, queryAllByRole } from './support/queries.js'

const server = (code, geo, extra = {}) => ({
  name: code,
  code,
  desc: `${code} 描述`,
  ips: [],
  note: '',
  geo,
  latency: -2,
  packetLoss: -1,
  ...extra,
})

// Three places: Tokyo with two servers, Frankfurt alone, Lima alone; and one
// server without coordinates.
const SERVERS = [
  server('tyo1', [139.69, 35.69], { latency: 120 }),
  server('fra', [8.68, 50.11], { latency: 35, packetLoss: 10.2 }),
  server('tyo2', [139.69, 35.69], { latency: -1 }),
  server('lim', [-77.04, -12.05]),
  server('nowhere', null),
]

let wrapper
afterEach(() => wrapper?.unmount())

async function mountMap(props = {}) {
  wrapper = mount(ServerMapView, {
    props: { servers: SERVERS, selectedCodes: new Set(), ...props },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

const markerLayer = () => wrapper.find('.map-markers').element
const marker = (name) => getByRole(markerLayer(), 'button', name)
// The visible pieces of an entry, as a reader separates them.
const pieces = (element) => [...(element.element ?? element).children].map((child) => child.textContent.trim()).join(' ')
const meta = () => wrapper.find('.map-meta').text().replace(/\s+/g, ' ')
const stage = () => wrapper.find('.map-stage').element
const popover = () => wrapper.find('.map-popover')
const viewBoxOf = () => wrapper.find('.world-map').attributes('viewBox')

async function act(element, type, init = {}) {
  const Event = type.startsWith('pointer') ? PointerEvent : type === 'wheel' ? WheelEvent : MouseEvent
  element.dispatchEvent(new Event(type, { bubbles: true, cancelable: true, ...init }))
  await flushPromises()
}

async function drag(from, to) {
  const pointer = { pointerId: 1, button: 0 }
  await act(stage(), 'pointerdown', { ...pointer, clientX: from[0], clientY: from[1] })
  await act(stage(), 'pointermove', { ...pointer, clientX: to[0], clientY: to[1] })
  await act(stage(), 'pointerup', { ...pointer, clientX: to[0], clientY: to[1] })
}

const zoomIn = (steps = 1) => Array.from({ length: steps }).reduce((done) => done.then(() => act(stage(), 'wheel', { deltaY: -100 })), Promise.resolve())

describe('markers', () => {
  it('draws one per place and counts the unlocated', async () => {
    await mountMap({ selectedCodes: new Set(['fra']) })
    expect(meta()).toContain('节点: 3')
    expect(meta()).toContain('已选: 1')
    expect(meta()).toContain('缩放: 100%')
    expect(meta()).toContain('未定位: 1')
    expect(queryAllByRole(markerLayer(), 'button').map((element) => element.getAttribute('aria-label'))).toEqual([
      'tyo1 120ms / tyo2 超时',
      'fra 35ms',
      'lim',
    ])
  })

  it('leaves out the unlocated count when every server has a place', async () => {
    await mountMap({ servers: SERVERS.slice(0, 4) })
    expect(meta()).not.toContain('未定位')
  })

  it('colours by selection first, then by best latency', async () => {
    await mountMap({ selectedCodes: new Set(['tyo1']) })
    expect(marker('tyo1 120ms / tyo2 超时').classList).toContain('selection-partial')
    expect(marker('fra 35ms').classList).toContain('selection-none')
    expect(marker('fra 35ms').classList).toContain('latency-good')
    expect(marker('lim').classList).toContain('latency-unknown')
    await wrapper.setProps({ selectedCodes: new Set(['tyo1', 'tyo2', 'fra']) })
    expect(marker('tyo1 120ms / tyo2 超时').classList).toContain('selection-all')
    expect(marker('tyo1 120ms / tyo2 超时').classList).toContain('latency-medium')
  })

  it('shows the count on a shared place only', async () => {
    await mountMap()
    expect(marker('tyo1 120ms / tyo2 超时').querySelector('text').textContent.trim()).toBe('2')
    expect(marker('fra 35ms').querySelector('text')).toBeNull()
  })

  it('keeps markers the same size on screen when zooming', async () => {
    await mountMap()
    const radii = () => [...marker('lim').querySelectorAll('circle')].map((circle) => Number(circle.getAttribute('r')))
    const scale = () => Number(markerLayer().style.getPropertyValue('--marker-scale'))
    expect(radii()).toEqual([14, 7])
    expect(scale()).toBe(1)
    await zoomIn()
    // Drawn radii stay; the layer shrinks them by 1/zoom in plane units.
    expect(radii()).toEqual([14, 7])
    expect(scale()).toBeCloseTo(0.84)
  })
})

describe('clicks on markers', () => {
  it('toggles a single server at once', async () => {
    await mountMap()
    await act(marker('fra 35ms'), 'click')
    expect(wrapper.emitted('toggle-server')).toEqual([['fra']])
    expect(popover().exists()).toBe(false)
  })

  it.each(['Enter', ' '])('activates a focused marker with "%s"', async (key) => {
    await mountMap()
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
    marker('fra 35ms').dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    expect(wrapper.emitted('toggle-server')).toEqual([['fra']])
  })

  it('opens the popover of a shared place and asks to select or clear it', async () => {
    await mountMap({ selectedCodes: new Set(['tyo2']) })
    await act(marker('tyo1 120ms / tyo2 超时'), 'click')
    expect(popover().text()).toContain('2 个服务器，已选 1 个')
    expect(popover().findAll('.map-server-option').map(pieces)).toEqual([
      'tyo1 tyo1 / 120ms',
      'tyo2 tyo2 / 超时',
    ])
    await act(getByRole(popover().element, 'button', '全选此位置'), 'click')
    await act(getByRole(popover().element, 'button', '取消此位置'), 'click')
    await act(getByRole(popover().element, 'button', /^tyo1/), 'click')
    expect(wrapper.emitted('set-group-selection')).toEqual([
      [['tyo1', 'tyo2'], true],
      [['tyo1', 'tyo2'], false],
    ])
    expect(wrapper.emitted('toggle-server')).toEqual([['tyo1']])
    // Clicks inside the popover leave it open.
    expect(popover().exists()).toBe(true)
  })

  it.each([
    [{ selectedCodes: new Set() }, true, false],
    [{ selectedCodes: new Set(['tyo1', 'tyo2']) }, false, true],
  ])('disables the popover actions that would change nothing (%#)', async (props, clearDisabled, selectDisabled) => {
    await mountMap(props)
    await act(marker('tyo1 120ms / tyo2 超时'), 'click')
    expect(getByRole(popover().element, 'button', '取消此位置').disabled).toBe(clearDisabled)
    expect(getByRole(popover().element, 'button', '全选此位置').disabled).toBe(selectDisabled)
  })

  it.each([
    ['a second click on its marker', () => marker('tyo1 120ms / tyo2 超时')],
    ['关闭', () => getByRole(popover().element, 'button', '关闭')],
    ['a click on the empty map', () => wrapper.find('.world-map').element],
    ['a click on a single-server marker', () => marker('lim')],
  ])('closes the popover on %s', async (_, target) => {
    await mountMap()
    await act(marker('tyo1 120ms / tyo2 超时'), 'click')
    await act(target(), 'click')
    expect(popover().exists()).toBe(false)
  })

  it('closes the popover when its place leaves the list', async () => {
    await mountMap()
    await act(marker('tyo1 120ms / tyo2 超时'), 'click')
    await wrapper.setProps({ servers: SERVERS.filter((s) => !s.code.startsWith('tyo')) })
    expect(popover().exists()).toBe(false)
  })

  it('selects nothing while disabled, but still zooms', async () => {
    await mountMap({ disabled: true })
    expect(marker('fra 35ms').getAttribute('tabindex')).toBe('-1')
    await act(marker('fra 35ms'), 'click')
    await act(marker('tyo1 120ms / tyo2 超时'), 'click')
    expect(wrapper.emitted('toggle-server')).toBeUndefined()
    expect(popover().exists()).toBe(false)
    expect(wrapper.findAll('.map-server-row').every((row) => row.element.disabled)).toBe(true)
    await zoomIn()
    expect(meta()).toContain('缩放: 119%')
  })
})

describe('hover', () => {
  it('names a shared place and its measured servers, and hides while a popover is open', async () => {
    await mountMap()
    await act(marker('tyo1 120ms / tyo2 超时'), 'pointerenter')
    const tooltip = wrapper.find('.map-tooltip')
    expect(tooltip.find('.map-tooltip-title').text()).toBe('同坐标区域')
    expect(tooltip.findAll('.map-tooltip-row').map(pieces)).toEqual(['tyo1 120ms', 'tyo2 超时'])
    await act(marker('tyo1 120ms / tyo2 超时'), 'click')
    expect(wrapper.find('.map-tooltip').exists()).toBe(false)
  })

  it('titles a single place "服务器区域" and leaves out an unmeasured latency', async () => {
    await mountMap()
    await act(marker('lim'), 'pointerenter')
    expect(pieces(wrapper.find('.map-tooltip'))).toBe('服务器区域 lim')
    await act(marker('lim'), 'pointerleave')
    expect(wrapper.find('.map-tooltip').exists()).toBe(false)
  })
})

describe('zoom and pan', () => {
  it('zooms in by wheel, enables reset, and resets to the whole map', async () => {
    await mountMap()
    const reset = getByRole(wrapper, 'button', '重置')
    expect(reset.disabled).toBe(true)
    await zoomIn()
    expect(meta()).toContain('缩放: 119%')
    expect(reset.disabled).toBe(false)
    await zoomIn(20)
    expect(meta()).toContain('缩放: 400%')
    await act(reset, 'click')
    expect(meta()).toContain('缩放: 100%')
    expect(viewBoxOf()).toBe('0 0 960 520')
  })

  it('starts no pan at zoom 1', async () => {
    await mountMap()
    await drag([100, 100], [300, 200])
    expect(viewBoxOf()).toBe('0 0 960 520')
  })

  it('treats a 2 px drag as a click that closes the popover', async () => {
    await mountMap()
    await zoomIn(4)
    await act(marker('tyo1 120ms / tyo2 超时'), 'click')
    const before = viewBoxOf()
    await drag([100, 100], [102, 100])
    await act(stage(), 'click')
    expect(viewBoxOf()).toBe(before)
    expect(popover().exists()).toBe(false)
  })

  it('pans from 3 px on, closes the popover, and ignores the click that ends the pan', async () => {
    await mountMap()
    await zoomIn(4)
    await act(marker('tyo1 120ms / tyo2 超时'), 'click')
    const [x, y] = viewBoxOf().split(' ').map(Number)
    await drag([300, 200], [297, 200])
    expect(popover().exists()).toBe(false)
    const [panX, panY] = viewBoxOf().split(' ').map(Number)
    expect(panX).toBeGreaterThan(x)
    expect(panY).toBe(y)
    await act(marker('fra 35ms'), 'click')
    expect(wrapper.emitted('toggle-server')).toBeUndefined()
    await act(marker('fra 35ms'), 'click')
    expect(wrapper.emitted('toggle-server')).toEqual([['fra']])
  })
})

describe('side list', () => {
  it('lists every server with its measured values and toggles on click', async () => {
    await mountMap({ selectedCodes: new Set(['fra']) })
    const rows = wrapper.findAll('.map-server-row')
    expect(rows.map(pieces)).toEqual(['tyo1 120ms', 'fra 35ms 10%', 'tyo2 超时', 'lim', 'nowhere'])
    expect(rows[1].find('.map-row-loss').classes()).toContain('loss-bad')
    expect(rows[1].classes()).toContain('selected')
    expect(wrapper.find('.map-server-list-header').text().replace(/\s+/g, '')).toBe('服务器区域1/5')
    await rows[4].trigger('click')
    expect(wrapper.emitted('toggle-server')).toEqual([['nowhere']])
  })

  it('folds away and unfolds from the stage', async () => {
    await mountMap()
    await act(getByRole(wrapper, 'button', '收起服务器列表'), 'click')
    const list = wrapper.find('.map-server-list')
    expect(list.classes()).toContain('collapsed')
    expect(list.attributes('aria-hidden')).toBe('true')
    await act(getByRole(wrapper, 'button', '展开服务器列表'), 'click')
    expect(wrapper.find('.map-server-list').classes()).not.toContain('collapsed')
    expect(queryAllByRole(wrapper, 'button', '展开服务器列表')).toHaveLength(0)
  })
})
