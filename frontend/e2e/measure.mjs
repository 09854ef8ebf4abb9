// Timings taken inside the page with the Performance API. An event counts as
// handled once its handler and Vue's re-render have run (the re-render is
// queued as a microtask during the handler, so one awaited microtask later it
// is done); forcing style and layout after that gives the cost up to painting.

export function measureMapRender(page) {
  return page.evaluate(async () => {
    const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === '地图')
    performance.mark('map-start')
    tab.click()
    await Promise.resolve()
    document.querySelector('.map-stage').getBoundingClientRect()
    const dom = performance.measure('map-dom', 'map-start').duration
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
    const frame = performance.measure('map-frame', 'map-start').duration
    return { dom, frame }
  })
}

export function measureWheels(page) {
  return page.evaluate(async () => {
    const stage = document.querySelector('.map-stage')
    const box = stage.getBoundingClientRect()
    const durations = []
    for (let i = 0; i < 24; i += 1) {
      const deltaY = i % 8 < 4 ? -100 : 100
      const start = performance.now()
      stage.dispatchEvent(
        new WheelEvent('wheel', { deltaY, clientX: box.left + box.width * 0.4, clientY: box.top + box.height * 0.5, bubbles: true, cancelable: true }),
      )
      await Promise.resolve()
      const handled = performance.now()
      stage.getBoundingClientRect()
      durations.push({ handled: handled - start, laidOut: performance.now() - start })
      await new Promise((resolve) => requestAnimationFrame(resolve))
    }
    return durations
  })
}

export function measurePans(page) {
  return page.evaluate(async () => {
    const stage = document.querySelector('.map-stage')
    const box = stage.getBoundingClientRect()
    const pointer = (type, dx) =>
      new PointerEvent(type, {
        pointerId: 7,
        button: 0,
        buttons: 1,
        clientX: box.left + 300 + dx,
        clientY: box.top + 200,
        bubbles: true,
        cancelable: true,
      })
    stage.dispatchEvent(pointer('pointerdown', 0))
    const durations = []
    for (let i = 1; i <= 24; i += 1) {
      const start = performance.now()
      stage.dispatchEvent(pointer('pointermove', i * 6))
      await Promise.resolve()
      const handled = performance.now()
      stage.getBoundingClientRect()
      durations.push({ handled: handled - start, laidOut: performance.now() - start })
      await new Promise((resolve) => requestAnimationFrame(resolve))
    }
    stage.dispatchEvent(pointer('pointerup', 24 * 6))
    return durations
  })
}
