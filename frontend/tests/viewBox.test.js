import { describe, expect, it } from 'vitest'
import {
  FULL_VIEW,
  canPan,
  limitViewBox,
  panMoved,
  panViewBox,
  placeTooltip,
  popoverCentre,
  zoomPercent,
  zoomViewBox,
} from '../src/lib/viewBox.js'

const zoomedTwice = { x: 240, y: 130, width: 480, height: 260 }

describe('wheel zoom', () => {
  it('zooms in by 0.84 around the pointer: 119% after one step up', () => {
    const next = zoomViewBox(FULL_VIEW, -100, 0.5, 0.5)
    expect(zoomPercent(next)).toBe(119)
    expect(next.width).toBeCloseTo(806.4)
    // The centre of the plane stays under a pointer at the centre.
    expect(next.x + next.width / 2).toBeCloseTo(480)
    expect(next.y + next.height / 2).toBeCloseTo(260)
  })

  it('keeps the plane point under the pointer in place', () => {
    const next = zoomViewBox(zoomedTwice, -1, 0.25, 0.75)
    expect(next.x + next.width * 0.25).toBeCloseTo(240 + 480 * 0.25)
    expect(next.y + next.height * 0.75).toBeCloseTo(130 + 260 * 0.75)
  })

  it.each([
    ['down', 100],
    ['sideways only', 0],
  ])('zooms out on a wheel %s, never past the whole map', (_, deltaY) => {
    expect(zoomViewBox(FULL_VIEW, deltaY, 0.3, 0.3)).toEqual(FULL_VIEW)
    expect(zoomViewBox(zoomedTwice, deltaY, 0.5, 0.5).width).toBeCloseTo(480 * 1.18)
  })

  it('stops at 400%', () => {
    let view = FULL_VIEW
    for (let i = 0; i < 30; i += 1) view = zoomViewBox(view, -1, 1, 0)
    expect(zoomPercent(view)).toBe(400)
    expect(view).toEqual({ x: 720, y: 0, width: 240, height: 130 })
  })

  it('clamps pointer fractions to the picture', () => {
    expect(zoomViewBox(FULL_VIEW, -1, 2, -1)).toEqual(zoomViewBox(FULL_VIEW, -1, 1, 0))
  })
})

describe('view box limit', () => {
  it.each([
    [{ x: -50, y: -50, width: 480, height: 1 }, { x: 0, y: 0, width: 480, height: 260 }],
    [{ x: 900, y: 900, width: 480, height: 260 }, { x: 480, y: 260, width: 480, height: 260 }],
    [{ x: 10, y: 10, width: 2000, height: 10 }, FULL_VIEW],
    [{ x: 0, y: 0, width: 100, height: 10 }, { x: 0, y: 0, width: 240, height: 130 }],
  ])('%j becomes %j', (input, expected) => {
    expect(limitViewBox(input)).toEqual(expected)
  })

  it('allows a pan only above zoom 1.01', () => {
    expect(canPan(FULL_VIEW)).toBe(false)
    expect(canPan({ ...FULL_VIEW, width: 960 / 1.01 })).toBe(false)
    expect(canPan(zoomedTwice)).toBe(true)
  })
})

describe('pan', () => {
  it.each([
    [2, 0, false],
    [0, -2.9, false],
    [3, 0, true],
    [2, 2.3, true],
  ])('a drag of %s, %s px moves: %s', (dx, dy, moved) => {
    expect(panMoved(dx, dy)).toBe(moved)
  })

  it('moves the view against the drag, scaled from px to plane units, within the plane', () => {
    expect(panViewBox(zoomedTwice, 100, -50, 0.5, 0.5)).toEqual({ ...zoomedTwice, x: 190, y: 155 })
    expect(panViewBox(zoomedTwice, 10000, 10000, 1, 1)).toEqual({ ...zoomedTwice, x: 0, y: 0 })
  })
})

describe('tooltip placement', () => {
  const stage = { width: 800, height: 400 }
  const tooltip = { width: 200, height: 60 }

  it.each([
    ['above a marker with room', { x: 400, y: 200 }, { left: 300, top: 200, arrowLeft: '100px', placement: 'top' }],
    ['below a marker near the top', { x: 400, y: 60 }, { left: 300, top: 60, arrowLeft: '100px', placement: 'bottom' }],
    ['inside the left edge', { x: 20, y: 200 }, { left: 8, top: 200, arrowLeft: '12px', placement: 'top' }],
    ['inside the right edge', { x: 795, y: 200 }, { left: 592, top: 200, arrowLeft: '188px', placement: 'top' }],
    ['above the bottom edge when below', { x: 400, y: -20 }, { left: 300, top: -6, arrowLeft: '100px', placement: 'bottom' }],
  ])('%s', (_, anchor, expected) => {
    expect(placeTooltip(anchor, stage, tooltip)).toEqual(expected)
  })

  it.each([
    [{ x: 0, y: 0 }, { left: 14, top: 18 }],
    [{ x: 800, y: 400 }, { left: 86, top: 78 }],
    [{ x: 400, y: 200 }, { left: 50, top: 50 }],
  ])('centres the popover for a marker at %j at %j percent', (anchor, expected) => {
    expect(popoverCentre(anchor, { width: 800, height: 400 })).toEqual(expected)
  })
})
