#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a fixed time each, seeded with the real
# catalogues. Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
seconds=${2:-30}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fuzzer in "$build"/bin/fuzz_*; do
  name=$(basename "$fuzzer")
  mkdir -p "$work/$name"
  case "$name" in
    fuzz_call_arguments) printf '["fra"]' > "$work/$name/seed"; printf '[["a","b"]]' > "$work/$name/seed2" ;;
    fuzz_lock_record) printf 'talverin/1 r=1793736599 k=fra,sto%%2Cx' > "$work/$name/seed" ;;
    fuzz_probe_order) printf 'echo 127.20.0.2 7 1 50' > "$work/$name/seed"; printf 'reply 10.0.0.1 1 2 3 4 0000' > "$work/$name/seed2" ;;
    fuzz_helper_request)
      printf '{"op":"lock","addresses":["198.18.1.1","10.0.0.255"],"record":{"codes":["fra","sto"],"revision":7}}' \
        > "$work/$name/seed"
      printf '{"op":"read"}' > "$work/$name/seed2" ;;
    *) cp data/sdr/*.json "$work/$name/" ;;
  esac
  echo "== $name: ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$build/" "$work/$name" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "$name found a failure; the input is kept in $build/"
    exit 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$work/$name.log"
done
