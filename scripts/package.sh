#!/usr/bin/env bash
# Builds the release packages: the Debian package (talverin_<version>_<arch>.deb) and
# the Windows archive (talverin-<version>-windows-x64.zip), into build-package/packages/.
#   bash scripts/package.sh [CATALOGUE_URL]
# CATALOGUE_URL is the catalogue service the programs are built to use; it defaults to
# TALVERIN_CATALOGUE_URL in settings.env. Extra cmake arguments may follow it.
set -euo pipefail
cd "$(dirname "$0")/.."

url=${1:-$(sed -n 's/^TALVERIN_CATALOGUE_URL=//p' settings.env)}
shift || true
build=${TALVERIN_PACKAGE_BUILD:-build-package}
jobs=${TALVERIN_JOBS:-$(nproc)}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# Linux: a release build installed under /usr, then CPack's Debian package.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTALVERIN_CATALOGUE_URL="$url" -DTALVERIN_TESTS=OFF -DTALVERIN_BENCHMARKS=OFF \
  -DTALVERIN_WERROR="$werror" "$@" >/dev/null
# Only the programs that go into the package.
cmake --build "$build" -j"$jobs" --target talverin_packaged
(cd "$build" && cpack -G DEB >/dev/null)

# Windows: the same page, cross-built, then CPack's zip.
cmake -S . -B "$build-windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTALVERIN_CATALOGUE_URL="$url" -DTALVERIN_TESTS=OFF \
  -DTALVERIN_BENCHMARKS=OFF -DTALVERIN_PAGE_DIR="$PWD/$build/page" -DTALVERIN_WERROR="$werror" "$@" >/dev/null
cmake --build "$build-windows" -j"$jobs" --target talverin talverin-cli
(cd "$build-windows" && cpack -G ZIP >/dev/null)

mkdir -p "$build/packages"
cp "$build-windows"/packages/talverin-*-windows-x64.zip "$build/packages/"
ls -l "$build"/packages/*.deb "$build"/packages/*.zip
