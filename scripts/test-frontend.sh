#!/usr/bin/env bash
# Builds the page and runs its tests: Vitest, then the end-to-end flow in
# Debian's chromium. Prints the bundle sizes and the measured timings.
# Runs from anywhere, as root, without a terminal (CI=true).
set -euo pipefail

FRONTEND="$(cd "$(dirname "${BASH_SOURCE[0]}")/../frontend" && pwd)"
PACKAGES=(chromium fonts-noto-cjk)

install_packages() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

install_packages
cd "$FRONTEND"
npm ci --no-audit --no-fund
npm run build
node scripts/bundle-size.mjs
npm test
npm run e2e
