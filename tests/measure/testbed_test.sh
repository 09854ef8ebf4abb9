#!/usr/bin/env bash
# testbed/run.sh passes the command's exit status on and leaves nothing behind: not
# when the command fails, not when the script itself is stopped.
# Usage: testbed_test.sh BUILD_DIR (as root; exits 77 otherwise).
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
relays=$repo/testbed/examples/mixed.json
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Fails when the namespace named in $1, or the process in $2, is still there.
expect_gone() {
  local ns pid
  ns=$(cat "$1" 2>/dev/null)
  [ -n "$ns" ] || { fail "the command did not run in a namespace"; return; }
  ip netns list | grep -qw "$ns" && fail "namespace $ns left behind"
  if [ -n "${2:-}" ]; then
    pid=$(cat "$2")
    kill -0 "$pid" 2>/dev/null && fail "process $pid left running"
  fi
}

# The exit status is the command's, and a failing command leaves nothing.
for status in 0 3; do
  "$repo/testbed/run.sh" --build "$build" "$relays" -- \
    sh -c 'ip netns identify $$ > "$0"; exit "$1"' "$scratch/ns" "$status"
  got=$?
  [ "$got" -eq "$status" ] || fail "exit status $got, the command's was $status"
  expect_gone "$scratch/ns"
done

# Stopped while its command runs: the command, the relays and the namespace go.
rm -f "$scratch/ns" "$scratch/pid"
"$repo/testbed/run.sh" --build "$build" "$relays" -- \
  sh -c 'ip netns identify $$ > "$0"; echo $$ > "$1"; exec sleep 600' "$scratch/ns" "$scratch/pid" &
runner=$!
for _ in $(seq 100); do [ -s "$scratch/pid" ] && break; sleep 0.1; done
kill -TERM "$runner"
wait "$runner"
got=$?
[ "$got" -ne 0 ] || fail "a stopped run reported success"
expect_gone "$scratch/ns" "$scratch/pid"

# A relays file that does not read is refused before anything is made.
echo '{"relays": [{"address": "not-an-address"}]}' > "$scratch/bad.json"
"$repo/testbed/run.sh" --build "$build" "$scratch/bad.json" -- true 2> "$scratch/err"
got=$?
[ "$got" -ne 0 ] || fail "a bad relays file was accepted"
grep -q "not an IPv4 address" "$scratch/err" || fail "no reason given for the bad relays file: $(cat "$scratch/err")"

[ "$failures" -eq 0 ] && echo "testbed: all checks passed"
exit $((failures > 0))
