#!/usr/bin/env bash
# Runs the benchmarks of a build and prints the figures: the catalogue benchmarks, the
# peak memory of reading a hostile catalogue with and without the reader's limits, a lock
# of 300 addresses, its read-back (GetLockStatus), a clear and VerifyLock over 60 servers
# through nftables (as root),
# the peak memory of one `talverin-cli call GetServerList` against talverin-catalogue, and
# as root the desktop program's figures and the latency and loss figures of
# scripts/measure-bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

"$build"/bin/catalogue_bench
# A hostile 32 MiB catalogue: as the reader takes it, and parsed whole without limits.
"$build"/bin/hostile_document_bench 32
"$build"/bin/hostile_document_bench 32 --unbounded
# The lock and the clear write nftables rules: only in a namespace of the benchmark's own,
# which needs root.
if [ "$(id -u)" -eq 0 ]; then "$build"/bin/lock_bench; else echo "lock_bench: skipped (needs root)"; fi

"$build"/bin/talverin-catalogue --listen 127.0.0.1:0 > /tmp/talverin-bench-catalogue.$$ &
catalogue=$!
trap 'kill "$catalogue" 2>/dev/null || true; rm -f /tmp/talverin-bench-catalogue.$$' EXIT
for _ in $(seq 50); do grep -q 正在监听 /tmp/talverin-bench-catalogue.$$ && break; sleep 0.1; done
url=$(sed -n 's/.*正在监听 //p' /tmp/talverin-bench-catalogue.$$)
peak=$( { /usr/bin/time -f '%M' "$build"/bin/talverin-cli --catalogue "$url" call GetServerList >/dev/null; } 2>&1 | tail -n 1)
echo "talverin-cli call GetServerList: peak resident memory ${peak} KiB"

# The desktop program under Xvfb, in a network namespace of its own (needs root).
if [ "$(id -u)" -eq 0 ] && [ -x "$build"/bin/desktop_bench ]; then "$build"/bin/desktop_bench; else echo "desktop_bench: skipped (needs root and the tests built)"; fi

# Latency and loss against the testbed's fake relays, next to fping (needs root).
if [ "$(id -u)" -eq 0 ]; then bash scripts/measure-bench.sh "$build"; fi
