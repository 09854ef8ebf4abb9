// Timings taken inside the page with the Performance API. Each one runs the
// handler and Vue's re-render (queued as a microtask while the event is
// handled, so one awaited microtask later it has run) and then forces style
// and layout, so the figure covers everything up to painting.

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
      stage.getBoundingClientRect()
      durations.push(performance.now() - start)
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
      stage.getBoundingClientRect()
      durations.push(performance.now() - start)
      await new Promise((resolve) => requestAnimationFrame(resolve))
    }
    stage.dispatchEvent(pointer('pointerup', 24 * 6))
    return durations
  })
}
