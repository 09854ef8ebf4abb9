#!/usr/bin/env bash
# Cross-builds the Windows programs and runs their tests under Wine: the Windows test
# programs through CTest in build-windows/, then, from the host build (build/, made by
# scripts/build.sh), talverin-cli.exe against talverin-catalogue on 127.0.0.1 and
# talverin.exe on a virtual display of its own with a stand-in WebView2 runtime.
# The raw ICMP tests and the desktop tests need root (Wine opens the host's sockets; the
# desktop tests take a network of their own); CI runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TALVERIN_WINDOWS_BUILD:-build-windows}
host_build=${TALVERIN_HOST_BUILD:-build}

# The page the host build made: both programs embed the same files, which the desktop
# tests compare.
page=()
[ -f "$host_build/page/index.html" ] && page=(-DTALVERIN_PAGE_DIR="$PWD/$host_build/page")
bash scripts/build-windows.sh "${page[@]}"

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
  TALVERIN_WINDOWS_DESKTOP="$PWD/$build/bin/talverin.exe" \
  TALVERIN_WINDOWS_STANDIN="$PWD/$build/bin/EmbeddedBrowserWebView.dll" \
  TALVERIN_WINDOWS_URL_RECORDER="$PWD/$build/bin/talverin_url_recorder.exe" \
    ctest --test-dir "$host_build" -L wine --output-on-failure
else
  echo "test-windows: $host_build/bin/windows_cli_tests is missing (run scripts/build.sh first)" >&2
  exit 1
fi
