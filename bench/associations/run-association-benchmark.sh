#!/usr/bin/env bash
# Runs association-rate against this server (the store service on a database server of its own, as
# run-store-benchmark.sh runs it), first on a quiet port, then while two other loopback addresses
# (127.0.0.2 and 127.0.0.3) each open SILENT_PER_SECOND connections a second (default 50) that never
# send a word and stay open; everything is stopped and removed at the end. Each time N associations
# (default 2000) go over each of the thread counts given (default 1 and 8).
#
#   bench/associations/run-association-benchmark.sh [QPSQL|QMYSQL] [N] [thread count ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
ASSOCIATIONS=${2:-2000}
shift 2 || shift $#
THREAD_COUNTS=("${@:-1 8}")
BUILD=${BUILD_DIR:-build}
. bench/support/archive-on-own-database.sh
start_archive "$DRIVER"

measure() {
  local threads
  for threads in ${THREAD_COUNTS[*]}; do
    TCP_NODELAY=1 "$BUILD/bench/association-rate" 127.0.0.1 "$PORT" "$AE" "$ASSOCIATIONS" "$threads" || true
  done
}

echo "Quiet port:"
measure

# The silent connections go on for ten minutes at most; the benchmark stops them at its end.
/usr/bin/python3 - "$PORT" "${SILENT_PER_SECOND:-50}" <<'PYTHON' &
import socket, sys, threading, time
port, rate = int(sys.argv[1]), int(sys.argv[2])
held = []
def open_from(address):
    due = time.monotonic()
    while due < start + 600:
        connection = socket.socket()
        connection.bind((address, 0))
        try:
            connection.connect(("127.0.0.1", port))
            held.append(connection)
        except OSError:
            connection.close()
        due += 1 / rate
        time.sleep(max(0, due - time.monotonic()))
start = time.monotonic()
for address in ("127.0.0.2", "127.0.0.3"):
    threading.Thread(target=open_from, args=(address,)).start()
PYTHON
silent=$!
trap 'kill "$silent" 2>/dev/null || true; cleanup' EXIT
# Long enough for the silent connections to have filled every task of a port where they waited
# for their request in the tasks that answer.
sleep 4
echo "With ${SILENT_PER_SECOND:-50} silent connections a second from each of two other addresses:"
measure
