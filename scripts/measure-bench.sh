#!/usr/bin/env bash
# Latency and loss figures of the measurements against the testbed's fake relays, with
# fping on the same targets for comparison (needs root, like the testbed):
#   - 200 servers whose echo replies wait 0, 5, 30 and 120 ms (50 each): wall and CPU
#     time of a run, share of results in [D, D+1] ms; fping -C1 at -i 1 and at its default;
#   - 100 silent servers: wall time against ceil(N/50) x 2 s;
#   - 1000 servers: the most threads alive during a run;
#   - 20 regions whose relays answer every UDP probe after 1 ms: wall time of a loss test.
# --socket picks how the echoes go: "raw" (as root, the default), "datagram" (ping
# sockets, as nobody), "helper" (talverin-probe holding CAP_NET_RAW, as nobody, ping
# sockets forbidden) or "all"; only the 200-server accuracy run is repeated per kind,
# the rest runs once with the first kind.
# Usage: scripts/measure-bench.sh [--socket raw|datagram|helper|all] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=raw
if [ "${1:-}" = "--socket" ]; then
  kinds=$2
  shift 2
fi
[ "$kinds" = all ] && kinds="raw datagram helper"
for kind in $kinds; do
  case $kind in raw|datagram|helper) ;; *) echo "unknown socket kind: $kind" >&2; exit 2 ;; esac
done
build=${1:-build}
cmake --build "$build" --target measure_bench talverin-probe talverin-testbed talverin-catalogue >/dev/null

relays=$(mktemp /tmp/talverin-bench-relays.XXXXXX.json)
trap 'rm -f "$relays"' EXIT
cat > "$relays" <<'JSON'
{
  "relays": [
    {"first": "127.30.0.1", "count": 50, "icmp": 0},
    {"first": "127.30.1.1", "count": 50, "icmp": 5},
    {"first": "127.30.2.1", "count": 50, "icmp": 30},
    {"first": "127.30.3.1", "count": 50, "icmp": 120},
    {"first": "127.31.0.1", "count": 100, "icmp": "none"},
    {"first": "127.32.0.1", "count": 1000, "icmp": 5},
    {"first": "127.33.0.1", "count": 20, "udp": 10, "udp_delay": 1}
  ]
}
JSON

testbed/run.sh --build "$build" "$relays" -- bash -s "$build" "$kinds" <<'INNER'
set -euo pipefail
bin=$1/bin
bench=$bin/measure_bench
kinds=$2

# The bench as each kind of echo socket needs it: without rights, the bench and the
# helper are copied where file capabilities count and run as nobody.
for base in /tmp /var/tmp; do
  findmnt -n -o OPTIONS --target "$base" | tr , '\n' | grep -qx nosuid || break
done
copy=$(mktemp -d "$base/talverin-bench.XXXXXX")
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy"
cp "$bench" "$bin/talverin-probe" "$copy/"
setcap cap_net_raw+ep "$copy/talverin-probe"
as_kind() {
  local kind=$1
  shift
  case $kind in
    raw) "$bench" "$@" ;;
    datagram)
      sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
      setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$copy/measure_bench" "$@" ;;
    helper)
      sysctl -q -w net.ipv4.ping_group_range="1 0"
      setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$copy/measure_bench" "$@" ;;
  esac
}

accuracy=(127.30.0.1/50/0 127.30.1.1/50/5 127.30.2.1/50/30 127.30.3.1/50/120)
for kind in $kinds; do as_kind "$kind" --runs 10 latency "${accuracy[@]}"; done
first=${kinds%% *}

# fping on the same 200 targets: one echo each, wall time and the same accuracy rule.
targets=()
for block in 0 1 2 3; do for i in $(seq 1 50); do targets+=("127.30.$block.$i"); done; done
fping_run() {
  local start end
  start=$(date +%s%N)
  fping -q -C1 "$@" "${targets[@]}" 2> /tmp/talverin-fping.$$ || true
  end=$(date +%s%N)
  awk -v wall="$(( (end - start) / 1000000 ))" -v how="${*:-(default interval)}" '
    { split($1, a, "."); d = (a[3] == 0 ? 0 : a[3] == 1 ? 5 : a[3] == 2 ? 30 : 120);
      ms = int($3); total++; if ($3 != "-" && ms >= d && ms <= d + 1) ok++ }
    END { printf "fping -C1 %s on the 200 servers: wall %d ms, results in [D, D+1]: %d of %d\n", how, wall, ok, total }
  ' /tmp/talverin-fping.$$
  rm -f /tmp/talverin-fping.$$
}
for _ in 1 2 3; do fping_run -i 1; done
fping_run

as_kind "$first" --runs 2 latency 127.31.0.1/100/none
echo "  (bound for 100 silent servers: ceil(100/50) x 2 s + 150 ms = 4150 ms)"
as_kind "$first" --runs 3 latency 127.32.0.1/1000/5
as_kind "$first" --runs 10 loss 127.33.0.1/20
echo "  (bound per region: 10 round trips of about 1 ms + 20 ms)"
INNER
