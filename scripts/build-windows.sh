#!/usr/bin/env bash
# Cross-compiles the Windows programs with MinGW-w64 into build-windows/bin.
# Extra arguments go to cmake. In CI (CI=true) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVERIN_WINDOWS_BUILD:-build-windows}

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTALVERIN_WERROR="$werror" -DTALVERIN_BENCHMARKS=OFF "$@" >/dev/null
cmake --build "$build" -j"${TALVERIN_JOBS:-2}"
