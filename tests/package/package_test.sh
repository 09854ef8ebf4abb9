#!/usr/bin/env bash
# The release packages as a user gets them (scripts/package.sh makes them):
#  - the Debian package passes lintian, installs with apt, and is then used: talverin-cli
#    from PATH, the menu entry validated and its Exec line started under a virtual
#    display, where the program fetches the list from the installed talverin-catalogue;
#    then it is purged and none of its files is left;
#  - the Windows archive holds the two programs and the README, and both run under Wine.
#   bash tests/package/package_test.sh [PACKAGE_DIR]     (default build-package/packages)
# Installs the package on this machine, as CI does: needs root (exit 77 otherwise).
# The package is purged at the end whatever happens. The program's network is a
# namespace of the test's own.
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=$(realpath "${1:-build-package/packages}")
artifacts=${TALVERIN_ARTIFACT_DIR:-$PWD/build-package/artifacts}
command_prefix="net_option SDRClient_ForceRelayCluster "

if [ "$(id -u)" -ne 0 ]; then
  echo "package_test: skipped, installing a package needs root" >&2
  exit 77
fi
deb=$(ls "$packages"/talverin_*_*.deb)
zip=$(ls "$packages"/talverin-*-windows-x64.zip)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-package.XXXXXX")
installed_by_us=false
cleanup() {
  if $installed_by_us && dpkg-query -W talverin >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq talverin >/dev/null 2>&1 || true
  fi
  if [ -n "${WINEPREFIX:-}" ]; then
    PATH="/usr/lib/wine:$PATH" wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "package_test: stopped by a failing command at line $LINENO" >&2' ERR

# ---- The Debian package -------------------------------------------------------------

if dpkg-query -W talverin >/dev/null 2>&1; then
  echo "package_test: talverin is already installed here; not touching it" >&2
  exit 1
fi

if (cd "$work" && lintian --fail-on error "$deb") >"$work/lintian.log" 2>&1; then
  pass "lintian: no errors ($(grep -c '^W: ' "$work/lintian.log") warnings)"
else
  cat "$work/lintian.log" >&2
  fail "lintian reports errors"
fi

# What the package must carry, and the rights each file must have.
declare -A expected_mode=(
  [/usr/bin/talverin]=755
  [/usr/bin/talverin-cli]=755
  [/usr/bin/talverin-catalogue]=755
  [/usr/share/applications/talverin.desktop]=644
  [/usr/share/icons/hicolor/256x256/apps/talverin.png]=644
  [/usr/share/icons/hicolor/scalable/apps/talverin.svg]=644
  [/usr/share/doc/talverin/README.md]=644
  [/usr/share/doc/talverin/copyright]=644
  [/usr/share/doc/talverin/changelog.gz]=644
)
fields=$(dpkg-deb -f "$deb" Package Version Section Depends)
echo "$fields"
grep -qx "Package: talverin" <<<"$fields" || fail "the package is not named talverin"
grep -qx "Section: net" <<<"$fields" || fail "the package's section is not net"
grep -q "^Depends: .*libwebkit2gtk-4.1-0" <<<"$fields" || fail "the computed dependencies miss the web engine"

echo "Installing $deb"
installed_by_us=true
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" </dev/null >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; exit 1; }
dpkg -L talverin >"$work/files"

for path in "${!expected_mode[@]}"; do
  if [ ! -f "$path" ]; then
    fail "$path is not installed"
  elif [ "$(stat -c %a "$path")" != "${expected_mode[$path]}" ]; then
    fail "$path has mode $(stat -c %a "$path"), not ${expected_mode[$path]}"
  fi
done
pass "files installed: $(wc -l <"$work/files") paths"
# Nothing of the package may be setuid or setgid, nor name the tree it was built from
# (the installed programs find nothing there).
while read -r path; do
  [ -f "$path" ] || continue
  [ -u "$path" -o -g "$path" ] && fail "$path is setuid or setgid"
  grep -qaF "$PWD/" "$path" && fail "$path names the source tree $PWD"
done <"$work/files"

# The helpers, when the package carries them: the probe helper holds CAP_NET_RAW and
# nothing else, the firewall helper no capability at all (polkit starts it).
if [ -e /usr/libexec/talverin/talverin-probe ]; then
  caps=$(getcap /usr/libexec/talverin/talverin-probe)
  [[ "$caps" == *"cap_net_raw=ep" ]] && pass "talverin-probe: $caps" || fail "talverin-probe capabilities: '$caps'"
  # Where setcap fails (a file system without capabilities) or is missing, the install
  # step still succeeds and leaves the helper an ordinary program.
  mkdir -p "$work/failing"
  printf '#!/bin/sh\necho "Failed to set capabilities" >&2\nexit 1\n' >"$work/failing/setcap"
  chmod +x "$work/failing/setcap"
  for search_path in "$work/failing:/usr/bin:/bin" "/usr/bin:/bin"; do
    setcap -r /usr/libexec/talverin/talverin-probe 2>/dev/null || true
    if ! PATH="$search_path" sh /var/lib/dpkg/info/talverin.postinst configure 2>"$work/postinst.log"; then
      fail "postinst fails with PATH=$search_path: $(cat "$work/postinst.log")"
    fi
    caps=$(getcap /usr/libexec/talverin/talverin-probe)
    mode=$(stat -c %a /usr/libexec/talverin/talverin-probe)
    [ -z "$caps" ] && [ "$mode" = 755 ] || fail "without a working setcap talverin-probe has '$caps', mode $mode"
  done
fi
if [ -e /usr/libexec/talverin/talverin-firewall ]; then
  caps=$(getcap /usr/libexec/talverin/talverin-firewall)
  [ -z "$caps" ] && pass "talverin-firewall holds no capability" || fail "talverin-firewall capabilities: '$caps'"
  policy=$(ls /usr/share/polkit-1/actions/*talverin* 2>/dev/null | head -1)
  grep -q "/usr/libexec/talverin/talverin-firewall" "${policy:-/dev/null}" &&
    pass "polkit action names the installed helper" || fail "no polkit action naming /usr/libexec/talverin/talverin-firewall"
fi

# talverin-cli from PATH, as a user types it.
[ "$(command -v talverin-cli)" = /usr/bin/talverin-cli ] || fail "talverin-cli is not /usr/bin/talverin-cli on PATH"
answer=$(cd / && talverin-cli call GetDota2Command '"fra"') || fail "talverin-cli call GetDota2Command failed"
[ "$answer" = "\"${command_prefix}fra\"" ] && pass "talverin-cli call GetDota2Command: $answer" ||
  fail "talverin-cli call GetDota2Command printed '$answer'"

# The menu entry: valid, and its Exec line names the installed program.
entry=/usr/share/applications/talverin.desktop
desktop-file-validate "$entry" >"$work/validate.log" 2>&1 || { cat "$work/validate.log" >&2; fail "desktop-file-validate"; }
if grep -q "error:" "$work/validate.log"; then cat "$work/validate.log" >&2; fail "desktop-file-validate errors"; fi
exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -1)
exec_line=$(sed -E 's/ ?%[fFuUdDnNickvm]//g' <<<"$exec_line")
read -r -a exec_words <<<"$exec_line"
[ "$(command -v "${exec_words[0]}")" = /usr/bin/talverin ] || fail "the Exec line '$exec_line' does not start /usr/bin/talverin"
grep -qx "Icon=talverin" "$entry" || fail "the entry's icon is not talverin"

# The Exec line under a virtual display, in a network namespace of its own where the
# installed talverin-catalogue serves the bundled catalogue at the program's built-in
# address (127.0.0.1:8787), behind a relay that writes down every exchange.
mkdir -p "$artifacts"
cat >"$work/desktop.sh" <<'SCRIPT'
set -u
ip link set lo up
talverin-catalogue --listen 127.0.0.1:8788 >"$WORK/catalogue.log" 2>&1 &
catalogue=$!
# One log per connection: the program fetches both documents at once, and two
# connections writing one log would interleave their bytes.
cat >"$WORK/relay-one.sh" <<'ONE'
exec socat -v - TCP:127.0.0.1:8788 2>"$WORK/exchange.$$.log"
ONE
socat TCP-LISTEN:8787,bind=127.0.0.1,reuseaddr,fork EXEC:"sh $WORK/relay-one.sh" &
relay=$!
for _ in $(seq 100); do
  grep -q 8788 "$WORK/catalogue.log" 2>/dev/null && break
  sleep 0.1
done
env -u WAYLAND_DISPLAY -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY "$@" >"$WORK/program.log" 2>&1 &
program=$!
status=1
for _ in $(seq 300); do  # up to 30 s for the window and both documents
  if xwininfo -name Talverin 2>/dev/null | grep -q IsViewable &&
     cat "$WORK"/exchange.*.log 2>/dev/null | grep -aq "GET /Brenmoor/quenmoor_source.php" &&
     cat "$WORK"/exchange.*.log 2>/dev/null | grep -aq "GET /Brenmoor/quenmoor.php"; then
    status=0
    break
  fi
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
sleep 2  # the page draws the list
import -window root "$ARTIFACTS/installed-program.png" 2>/dev/null || true
kill -0 "$program" 2>/dev/null || { echo "the program ended" >&2; status=1; }
kill "$program" "$relay" "$catalogue" 2>/dev/null
wait 2>/dev/null
exit $status
SCRIPT
if WORK="$work" ARTIFACTS="$artifacts" unshare --net xvfb-run -a -s "-nolisten tcp -screen 0 1400x900x24" \
     bash "$work/desktop.sh" "${exec_words[@]}"; then
  pass "the menu entry's program shows its window and fetches both documents from talverin-catalogue"
else
  fail "the menu entry's program under Xvfb"
  cat "$work/program.log" >&2 || true
fi
# Both documents came back whole from talverin-catalogue.
[ "$(cat "$work"/exchange.*.log 2>/dev/null | grep -ac "HTTP/1.1 200")" -ge 2 ] ||
  fail "talverin-catalogue did not answer both documents with 200"

# Purge, and nothing of the package is left.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq talverin </dev/null >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get purge"; }
installed_by_us=false
dpkg-query -W talverin >/dev/null 2>&1 && fail "talverin is still known to dpkg after purge"
left=0
while read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # Folders of the package's own (under its name) go; shared ones like /usr/bin stay.
    [[ "$path" == */talverin ]] && [ -e "$path" ] && { fail "folder $path is left"; left=1; }
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path is left after purge"
    left=1
  fi
done <"$work/files"
[ "$left" -eq 0 ] && pass "purged: nothing of the package is left"

# ---- The Windows archive ------------------------------------------------------------

version=$(dpkg-deb -f "$deb" Version)
folder="talverin-$version-windows-x64"
unzip -Z1 "$zip" | sort >"$work/zip-contents"
cat "$work/zip-contents"
printf '%s\n' "$folder/README.txt" "$folder/talverin-cli.exe" "$folder/talverin.exe" >"$work/zip-expected"
diff -u "$work/zip-expected" "$work/zip-contents" && pass "the archive holds the two programs and the README" ||
  fail "the archive's contents"
unzip -q "$zip" -d "$work/windows"
readme="$work/windows/$folder/README.txt"
for text in "Windows 10" "WebView2" "管理员权限" "Administrator rights" '%LOCALAPPDATA%\Talverin' "talverinudp"; do
  grep -qF "$text" "$readme" || fail "the archive's README does not mention $text"
done
grep -q $'\r$' "$readme" || fail "the archive's README does not have Windows line ends"

export PATH="/usr/lib/wine:$PATH" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$work/wine"
export WINEPREFIX
mkdir -p "$WINEPREFIX"
wineserver -p
wine64 wineboot --init >/dev/null 2>&1
answer=$(cd "$work/windows/$folder" && env -u DISPLAY wine64 ./talverin-cli.exe call GetDota2Command '"fra"' | tr -d '\r') ||
  fail "talverin-cli.exe call GetDota2Command failed under Wine"
[ "$answer" = "\"${command_prefix}fra\"" ] && pass "talverin-cli.exe under Wine: $answer" ||
  fail "talverin-cli.exe call GetDota2Command printed '$answer'"

# talverin.exe starts and opens its window (this prefix has no WebView2 runtime: the
# window says so), on a display and in a network of its own.
cat >"$work/windows.sh" <<'SCRIPT'
set -u
ip link set lo up
wine64 "$1" 2>"$WORK/windows-program.log" &
for _ in $(seq 600); do  # up to 60 s: Wine is slow to start on a busy machine
  if xwininfo -name Talverin 2>/dev/null | grep -q IsViewable; then
    sleep 1  # for the picture: the notice draws after the window shows
    import -window root "$ARTIFACTS/archive-program.png" 2>/dev/null || true
    exit 0
  fi
  sleep 0.1
done
exit 1
SCRIPT
wineserver -k 2>/dev/null || true  # the namespace gets a server of its own
if WORK="$work" ARTIFACTS="$artifacts" unshare --net xvfb-run -a -s "-nolisten tcp -screen 0 1400x900x24" \
     bash "$work/windows.sh" "$work/windows/$folder/talverin.exe"; then
  pass "talverin.exe opens its window under Wine"
else
  fail "talverin.exe under Wine shows no window"
  cat "$work/windows-program.log" >&2 || true
fi
wineserver -k 2>/dev/null || true

echo "sizes: $(stat -c '%n %s' "$deb" "$zip" | sed "s|$packages/||g" | tr '\n' ' ')installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
if [ "$failures" -ne 0 ]; then
  echo "package_test: $failures failure(s)" >&2
  exit 1
fi
echo "package_test: passed"
