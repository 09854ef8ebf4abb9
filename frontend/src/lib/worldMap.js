// The world picture in the 960 by 520 map plane: Natural Earth I fitted so the
// globe's outline fills the rectangle (24, 18)-(936, 502). d3 cuts shapes at
// the 180° meridian and resamples lines so projected curves stay smooth.
import { geoGraticule10, geoNaturalEarth1, geoPath } from 'd3-geo'
import { feature } from 'topojson-client'
import world from 'world-atlas/countries-110m.json'

const SPHERE = { type: 'Sphere' }

export const projection = geoNaturalEarth1().fitExtent(
  [
    [24, 18],
    [936, 502],
  ],
  SPHERE,
)

export function projectGeo(geo) {
  return projection([geo[0], geo[1]])
}

let cached = null

// The shapes never change, so they are turned into path texts once per page
// load, the first time a map is created.
export function worldPaths() {
  if (cached) return cached
  const path = geoPath(projection)
  const countries = feature(world, world.objects.countries).features.map((country, index) => ({
    key: country.id ?? `#${index}`,
    d: path(country),
  }))
  cached = { sphere: path(SPHERE), graticule: path(geoGraticule10()), countries }
  return cached
}
