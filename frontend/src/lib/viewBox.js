// Arithmetic of the map's visible window (the view box) over the 960 by 520
// map plane: zoom, pan, their limits, and where overlays go on the stage.

export const PLANE_WIDTH = 960
export const PLANE_HEIGHT = 520
const MIN_WIDTH = PLANE_WIDTH / 4
export const ZOOM_IN_FACTOR = 0.84
export const ZOOM_OUT_FACTOR = 1.18
export const PAN_THRESHOLD_PX = 3

export const FULL_VIEW = Object.freeze({ x: 0, y: 0, width: PLANE_WIDTH, height: PLANE_HEIGHT })

const clamp = (value, low, high) => Math.min(Math.max(value, low), high)

export function zoomOf(viewBox) {
  return PLANE_WIDTH / viewBox.width
}

// A small margin so that rounding left over from zooming out never leaves a pan.
export function canPan(viewBox) {
  return zoomOf(viewBox) > 1.01
}

export function zoomPercent(viewBox) {
  return Math.round(zoomOf(viewBox) * 100)
}

// Zoom from 1 to 4, the plane's proportions kept, and never past its edges.
export function limitViewBox(viewBox) {
  const width = clamp(viewBox.width, MIN_WIDTH, PLANE_WIDTH)
  const height = (width * PLANE_HEIGHT) / PLANE_WIDTH
  return {
    x: clamp(viewBox.x, 0, PLANE_WIDTH - width),
    y: clamp(viewBox.y, 0, PLANE_HEIGHT - height),
    width,
    height,
  }
}

// Wheel up zooms in, anything else zooms out (a purely sideways wheel too);
// the plane point under the pointer (at fractions fx, fy) stays put.
export function zoomViewBox(viewBox, deltaY, fx, fy) {
  const factor = deltaY < 0 ? ZOOM_IN_FACTOR : ZOOM_OUT_FACTOR
  const px = clamp(fx, 0, 1)
  const py = clamp(fy, 0, 1)
  const anchorX = viewBox.x + viewBox.width * px
  const anchorY = viewBox.y + viewBox.height * py
  const width = viewBox.width * factor
  const height = viewBox.height * factor
  return limitViewBox({ x: anchorX - width * px, y: anchorY - height * py, width, height })
}

export function panMoved(dx, dy) {
  return Math.hypot(dx, dy) >= PAN_THRESHOLD_PX
}

// The map follows the pointer: a drag of dx px moves the view by dx screen
// pixels' worth of plane units, in the opposite direction.
export function panViewBox(start, dx, dy, unitsPerPxX, unitsPerPxY) {
  return limitViewBox({
    ...start,
    x: start.x - dx * unitsPerPxX,
    y: start.y - dy * unitsPerPxY,
  })
}

// Where the view box is drawn inside a stage of W by H px: scaled uniformly
// to fit and centred. When the stage has the plane's proportions this is the
// whole stage.
export function pictureRect(viewBox, stageWidth, stageHeight) {
  const scale = Math.min(stageWidth / viewBox.width, stageHeight / viewBox.height)
  const width = viewBox.width * scale
  const height = viewBox.height * scale
  return { left: (stageWidth - width) / 2, top: (stageHeight - height) / 2, width, height, scale }
}

// A plane point's position on the stage, in px.
export function stagePoint(viewBox, rect, x, y) {
  return {
    x: rect.left + ((x - viewBox.x) / viewBox.width) * rect.width,
    y: rect.top + ((y - viewBox.y) / viewBox.height) * rect.height,
  }
}

const TOOLTIP_GAP = 14
const EDGE = 8
const ARROW_INSET = 12

// Above the marker when it fits, else below; kept inside the stage, with the
// arrow still pointing at the marker.
export function placeTooltip(anchor, stage, tooltip) {
  const left = clamp(anchor.x - tooltip.width / 2, EDGE, Math.max(EDGE, stage.width - tooltip.width - EDGE))
  const arrowLeft = `${clamp(anchor.x - left, ARROW_INSET, tooltip.width - ARROW_INSET)}px`
  if (anchor.y - tooltip.height - TOOLTIP_GAP >= EDGE) {
    return { left, top: anchor.y, arrowLeft, placement: 'top' }
  }
  const top = clamp(anchor.y, -6, Math.max(-6, stage.height - tooltip.height - 22))
  return { left, top, arrowLeft, placement: 'bottom' }
}

// The popover's centre in percent of the stage, kept away from the edges.
export function popoverCentre(anchor, stage) {
  return {
    left: clamp((anchor.x / stage.width) * 100, 14, 86),
    top: clamp((anchor.y / stage.height) * 100, 18, 78),
  }
}
