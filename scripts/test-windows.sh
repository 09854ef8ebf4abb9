#!/usr/bin/env bash
# Cross-builds the Windows programs and runs their tests under Wine: the Windows test
# programs through CTest in build-windows/, then talverin-cli.exe driven from the host
# build (build/, made by scripts/build.sh) against talverin-catalogue on 127.0.0.1.
# The raw ICMP tests need root (Wine opens the host's sockets); CI runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVERIN_WINDOWS_BUILD:-build-windows}
host_build=${TALVERIN_HOST_BUILD:-build}

bash scripts/build-windows.sh

# Debian keeps the 64-bit loader and the server out of the search path.
export PATH="/usr/lib/wine:$PATH"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/talverin-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
# Nothing here needs .NET or the HTML engine; without a display their install prompts
# would only wait.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One Wine server for the whole run (each program would otherwise start its own and pay
# seconds for it), and the prefix made once, before any test, not by the first of them.
wineserver -p
echo "Wine: preparing the prefix in $WINEPREFIX"
wine64 wineboot --init >/dev/null 2>&1
wine64 cmd.exe /c exit 0 >/dev/null 2>&1

(cd "$build" && ctest --output-on-failure -j2)

if [ -x "$host_build/bin/windows_cli_tests" ]; then
  TALVERIN_WINDOWS_CLI="$PWD/$build/bin/talverin-cli.exe" TALVERIN_WINE="$(command -v wine64)" \
    ctest --test-dir "$host_build" -L wine --output-on-failure
else
  echo "test-windows: $host_build/bin/windows_cli_tests is missing (run scripts/build.sh first)" >&2
  exit 1
fi
