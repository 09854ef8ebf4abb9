#!/usr/bin/env bash
# Sets up everything on a fresh Debian 12 machine and runs every test.
# In CI (CI=true) warnings are errors and the tests run a second time under
# AddressSanitizer and UndefinedBehaviorSanitizer, followed by a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
(cd build && ctest --output-on-failure --timeout 300 -j"$(nproc)")
bash scripts/test-frontend.sh
bash scripts/test-windows.sh
# The release packages, installed and used as a user would (needs root; skipped otherwise).
bash scripts/package.sh
status=0
bash tests/package/package_test.sh build-package/packages || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"

if [ "${CI:-}" = "true" ] || [ "${TALVERIN_SANITIZE:-}" = "1" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DTALVERIN_WERROR=ON \
    -DTALVERIN_SANITIZE=ON -DTALVERIN_FUZZ=ON -DTALVERIN_BENCHMARKS=OFF >/dev/null
  cmake --build build-asan
  (cd build-asan && ctest --output-on-failure --timeout 300 -j"$(nproc)")
  bash scripts/fuzz.sh build-asan 30
fi
