#!/usr/bin/env bash
# Sets up and runs the program: builds everything, starts talverin-catalogue with its
# bundled catalogue on 127.0.0.1:8787 and the program on the user's display, until its
# window closes. Without a display the program says why ("Error: ...") and exits with 0.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh

build/bin/talverin-catalogue --listen 127.0.0.1:8787 &
catalogue=$!
trap 'kill "$catalogue" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null && break
  sleep 0.1
done

build/bin/talverin
