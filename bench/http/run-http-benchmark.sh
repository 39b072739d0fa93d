#!/usr/bin/env bash
# Load test of the HTTP framework with wrk on loopback: small JSON answers with keep-alive at 1, 8
# and 64 connections (requests/s and 99th percentile latency), then a 100 MiB static file (MB/s),
# then new clients' time to an answer beside 0 and 200 idle keep-alive connections (the port's cap).
# Usage: bench/http/run-http-benchmark.sh [seconds per run, default 10]; BUILD_DIR names another
# build tree (default build), PORT another loopback port (default 18180).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-build}
SERVER="$ROOT/$BUILD_DIR/bench/http-bench-server"
PORT=${PORT:-18180}
SECONDS_PER_RUN=${1:-10}

command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup.sh tests installs it)" >&2; exit 1; }
[ -x "$SERVER" ] || { echo "build $SERVER first (cmake --build $BUILD_DIR --target http-bench-server)" >&2; exit 1; }

WORK=$(mktemp -d -t http-bench.XXXXXX)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

head -c $((100 * 1024 * 1024)) /dev/urandom > "$WORK/file100.bin"
"$SERVER" --port "$PORT" --root "$WORK" > "$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/json" && break
  sleep 0.05
done
# The first answers load the MIME database and warm the page cache.
curl -s -o /dev/null "http://127.0.0.1:$PORT/file100.bin"

echo "HTTP benchmark: $(nproc) cores, ${SECONDS_PER_RUN}s per run, $(head -1 "$WORK/server.log" | tr -d '\n')"
printf '%-28s %14s %12s\n' "run" "requests/s" "p99"
for connections in 1 8 64; do
  threads=$(( connections < 4 ? connections : 4 ))
  out=$(wrk -t"$threads" -c"$connections" -d"${SECONDS_PER_RUN}s" --latency "http://127.0.0.1:$PORT/json")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-28s %14s %12s\n' "small JSON, $connections connections" "$rps" "$p99"
done
for connections in 1 4; do
  out=$(wrk -t"$connections" -c"$connections" -d"${SECONDS_PER_RUN}s" "http://127.0.0.1:$PORT/file100.bin")
  transfer=$(awk '/^Transfer\/sec:/ {print $2}' <<<"$out")
  printf '%-28s %14s\n' "100 MiB file, $connections connections" "$transfer/s"
done
printf '%-40s %10s %10s %10s\n' "new clients (own connection each)" "answered" "median" "slowest"
for idle in 0 200; do
  read -r served median slowest < <(/usr/bin/python3 "$HERE/idle-then-new.py" "$PORT" "$idle" 200)
  printf '%-40s %10s %10s %10s\n' "beside $idle idle keep-alive connections" "$served" "$median ms" "$slowest ms"
done
