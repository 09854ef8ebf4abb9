#!/usr/bin/env bash
# Runs a command inside a network namespace of its own with fake relays on 127.0.0.0/8
# addresses, as the relays file describes (see testbed/README.md), and a
# talverin-catalogue that serves a catalogue of those relays. The namespace and every
# process started in it go when the command ends, whatever way it ends.
#
#   testbed/run.sh [--build DIR] RELAYS.json -- COMMAND [ARG...]
#
# The command sees TALVERIN_TESTBED=1 and TALVERIN_TESTBED_CATALOGUE=http://127.0.0.1:PORT
# (pass it to talverin-cli --catalogue). Its exit status is the script's; without root
# the script prints why and exits with 77 (a skip for CTest).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
if [ "${1:-}" = "--build" ]; then build=$(cd "$2" && pwd); shift 2; fi
if [ $# -lt 3 ] || [ "$2" != "--" ]; then
  echo "usage: testbed/run.sh [--build DIR] RELAYS.json -- COMMAND [ARG...]" >&2
  exit 2
fi
relays=$(realpath "$1")
shift 2

if [ "$(id -u)" -ne 0 ]; then
  echo "testbed: skipped: a network namespace needs root (run as root, as CI does)" >&2
  exit 77
fi
for tool in ip nft; do
  command -v "$tool" >/dev/null || { echo "testbed: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
responder=$build/bin/talverin-testbed
catalogue=$build/bin/talverin-catalogue
[ -x "$responder" ] || { echo "testbed: $responder is missing (cmake --build $build --target talverin-testbed)" >&2; exit 1; }

ns=talverin-tb-$$-$RANDOM
work=$(mktemp -d /tmp/talverin-testbed.XXXXXX)
pids=()
cleanup() {
  local pid
  exec 2>/dev/null  # no job reports of what is stopped here
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Whatever the command left running in the namespace goes with it.
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

in_ns() { ip netns exec "$ns" "$@"; }

ip netns add "$ns"
in_ns ip link set lo up
in_ns sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.ping_group_range="1 0"
# 198.18.0.2-254 lie behind a link that swallows everything: sends succeed and nothing
# ever comes back, not even the copy that a probe to a local address shows every raw
# socket. Without ARP the frames carry the link's own address and the peer drops them.
in_ns ip link add tb-void type veth peer name tb-void-peer
in_ns ip link set tb-void arp off
in_ns ip addr add 198.18.0.1/24 dev tb-void
in_ns ip link set tb-void up
in_ns ip link set tb-void-peer up
"$responder" --nft "$relays" > "$work/rules.nft"
in_ns nft -f "$work/rules.nft"

# Waits until FILE holds a line matching PATTERN, or fails after 10 s.
wait_for() {
  local i
  for i in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || break
    sleep 0.05
  done
  echo "testbed: $4 did not start:" >&2
  cat "$1" >&2
  exit 1
}

in_ns "$responder" "$relays" > "$work/responder.log" 2>&1 &
pids+=($!)
wait_for "$work/responder.log" '^ready' "$!" talverin-testbed

export TALVERIN_TESTBED=1
if [ -x "$catalogue" ]; then
  "$responder" --catalogue "$relays" > "$work/catalogue.json"
  in_ns "$catalogue" --listen 127.0.0.1:0 --catalogue "$work/catalogue.json" > "$work/catalogue.log" 2>&1 &
  pids+=($!)
  wait_for "$work/catalogue.log" '正在监听 ' "$!" talverin-catalogue
  TALVERIN_TESTBED_CATALOGUE=$(sed -n 's/.*正在监听 //p' "$work/catalogue.log" | head -n 1)
  export TALVERIN_TESTBED_CATALOGUE
fi

# In the background, so that a signal to this script is handled at once rather than
# when the command ends; the explicit stdin keeps what a background job would lose.
in_ns "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
exit "$status"
