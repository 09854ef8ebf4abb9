// A catalogue of 84 servers at 80 places (three share Frankfurt) for the
// end-to-end flow and the map's render measurement.

const CITIES = [
  ['fra', '法兰克福', 8.68, 50.11],
  ['ams', '阿姆斯特丹', 4.9, 52.37],
  ['lhr', '伦敦', -0.45, 51.47],
  ['par', '巴黎', 2.35, 48.86],
  ['mad', '马德里', -3.7, 40.42],
  ['sto', '斯德哥尔摩', 18.07, 59.33],
  ['waw', '华沙', 21.01, 52.23],
  ['vie', '维也纳', 16.37, 48.21],
  ['hel', '赫尔辛基', 24.94, 60.17],
  ['iad', '弗吉尼亚', -77.49, 38.94],
  ['ord', '芝加哥', -87.63, 41.88],
  ['atl', '亚特兰大', -84.39, 33.75],
  ['lax', '洛杉矶', -118.24, 34.05],
  ['sea', '西雅图', -122.33, 47.61],
  ['dfw', '达拉斯', -96.8, 32.78],
  ['gru', '圣保罗', -46.63, -23.55],
  ['scl', '圣地亚哥', -70.67, -33.45],
  ['lim', '利马', -77.04, -12.05],
  ['eze', '布宜诺斯艾利斯', -58.38, -34.6],
  ['jnb', '约翰内斯堡', 28.05, -26.2],
  ['dxb', '迪拜', 55.27, 25.2],
  ['bom', '孟买', 72.88, 19.08],
  ['maa', '金奈', 80.27, 13.08],
  ['sgp', '新加坡', 103.82, 1.35],
  ['hkg', '香港', 114.17, 22.32],
  ['tyo', '东京', 139.69, 35.69],
  ['seo', '首尔', 126.98, 37.57],
  ['syd', '悉尼', 151.21, -33.87],
  ['sha', '上海', 121.47, 31.23],
  ['can', '广州', 113.26, 23.13],
  ['pek', '北京', 116.4, 39.9],
  ['ctu', '成都', 104.07, 30.57],
  ['tsn', '天津', 117.2, 39.13],
  ['pwg', '武汉', 114.3, 30.59],
  ['man', '马尼拉', 120.98, 14.6],
  ['bkk', '曼谷', 100.5, 13.76],
  ['jkt', '雅加达', 106.85, -6.21],
  ['akl', '奥克兰', 174.76, -36.85],
  ['per', '珀斯', 115.86, -31.95],
  ['ist', '伊斯坦布尔', 28.98, 41.01],
]

function server(code, name, lon, lat, index) {
  return {
    name,
    code,
    desc: `${name} (${code.toUpperCase()})`,
    ips: Array.from({ length: 1 + (index % 3) }, (_, k) => `198.18.${index}.${k + 1}`),
    note: '',
    geo: [lon, lat],
    latency: -2,
    packetLoss: -1,
  }
}

// Each city twice: itself and a second relay site a few degrees away.
export function catalogue() {
  const servers = []
  CITIES.forEach(([code, name, lon, lat], i) => {
    servers.push(server(code, name, lon, lat, servers.length))
    servers.push(server(`${code}2`, `${name}二号`, lon - 2.7, lat + 3.4, servers.length))
  })
  const [, fraName, fraLon, fraLat] = CITIES[0]
  for (const suffix of ['a', 'b']) {
    servers.splice(1, 0, server(`fra${suffix}`, `${fraName}${suffix.toUpperCase()}`, fraLon, fraLat, servers.length))
  }
  // One server without coordinates, listed but not on the map.
  servers.push({ ...server('xyz', '未知区域', 0, 0, servers.length), geo: null })
  return servers
}
