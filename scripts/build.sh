#!/usr/bin/env bash
# Configures and builds the programs into build/bin. Extra arguments go to cmake.
# In CI (CI=true) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DTALVERIN_WERROR="$werror" "$@" >/dev/null
cmake --build build
