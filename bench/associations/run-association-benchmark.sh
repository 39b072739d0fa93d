#!/usr/bin/env bash
# Runs association-rate against this server (the store service on a database server of its own, as
# run-store-benchmark.sh runs it), first on a quiet port, then beside silent floods: for each count
# in SILENT_ADDRESSES (default "2 6 16"), that many other loopback addresses (127.0.0.2 onwards)
# each open SILENT_PER_SECOND connections a second (default 50) that never send a word and stay
# open until the server closes them; then beside ONE_EACH_ADDRESSES other addresses (default 300,
# 127.1.0.1 onwards) that each keep one silent connection open, opening another when the server
# closes it. Everything is stopped and removed at the end. Each time N associations (default 2000)
# go over each of the thread counts given (default 1 and 8).
#
#   bench/associations/run-association-benchmark.sh [QPSQL|QMYSQL] [N] [thread count ...]
#
# SERVER_BINARY names another build's server program to measure with this build's association-rate
# (SERVER_CPUS pins the server to a taskset list of cores). TLS=1 measures the TLS store port
# instead, each association with its own handshake and a client certificate the server trusts (the
# floods then stay silent on that port).
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
ASSOCIATIONS=${2:-2000}
shift 2 || shift $#
THREAD_COUNTS=("${@:-1 8}")
BUILD=${BUILD_DIR:-build}
. bench/support/archive-on-own-database.sh
CERTS=
tls=()
if [ -n "${TLS:-}" ]; then
  CERTS=$(mktemp -d -t marvessa-bench-certs.XXXXXX)
  mkdir "$CERTS/trusted"
  for pair in server_private.key:server_public.crt client.key:trusted/client.crt; do
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=${pair%%.*}" -keyout "$CERTS/${pair%%:*}" \
      -out "$CERTS/${pair##*:}" 2>/dev/null
  done
  TLS_PORT=$(free_port)
  start_archive "$DRIVER" "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('CERT/tls/certs-path', '$CERTS'),
    ('dicom/store_service/secure/enabled', 'true'), ('dicom/store_service/secure/port', '$TLS_PORT')"
  PORT=$TLS_PORT
  tls=("$CERTS/client.key" "$CERTS/trusted/client.crt" "$CERTS/server_public.crt")
else
  start_archive "$DRIVER"
fi
trap 'rm -rf "$CERTS"; cleanup' EXIT

measure() {
  local threads
  for threads in ${THREAD_COUNTS[*]}; do
    TCP_NODELAY=1 "$BUILD/bench/association-rate" 127.0.0.1 "$PORT" "$AE" "$ASSOCIATIONS" "$threads" "${tls[@]}" || true
  done
}

# Silent connections from the given number of addresses, for ten minutes at most; each address
# keeps those the server has not closed.
flood() {
  /usr/bin/python3 - "$PORT" "${SILENT_PER_SECOND:-50}" "$1" <<'PYTHON' &
import select, socket, sys, threading, time
port, rate, addresses = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
def open_from(address):
    held, watch = {}, select.poll()
    due = time.monotonic()
    while due < start + 600:
        for descriptor, _ in watch.poll(0):
            watch.unregister(descriptor)
            held.pop(descriptor).close()
        connection = socket.socket()
        try:
            connection.bind((address, 0))
            connection.connect(("127.0.0.1", port))
            held[connection.fileno()] = connection
            watch.register(connection, select.POLLIN)
        except OSError:
            connection.close()
        due += 1 / rate
        time.sleep(max(0, due - time.monotonic()))
start = time.monotonic()
for last in range(2, 2 + addresses):
    threading.Thread(target=open_from, args=("127.0.0.%d" % last,)).start()
PYTHON
  silent=$!
}

# One silent connection from each of the given number of addresses, for ten minutes at most, each
# opened again once the server has closed it.
one_each() {
  /usr/bin/python3 - "$PORT" "$1" <<'PYTHON' &
import select, socket, sys, time
port, addresses = int(sys.argv[1]), int(sys.argv[2])
sources = ["127.1.%d.%d" % (n // 250, n % 250 + 1) for n in range(addresses)]
held, watch = {}, select.poll()
def open_from(address):
    connection = socket.socket()
    try:
        connection.bind((address, 0))
        connection.connect(("127.0.0.1", port))
        held[connection.fileno()] = (connection, address)
        watch.register(connection, select.POLLIN)
    except OSError:
        connection.close()
for address in sources:
    open_from(address)
start = time.monotonic()
while time.monotonic() < start + 600:
    for descriptor, _ in watch.poll(100):
        watch.unregister(descriptor)
        connection, address = held.pop(descriptor)
        connection.close()
        open_from(address)
PYTHON
  silent=$!
}

# What the silent connections cost the server: its descriptors and threads beyond those of the
# idle server before the first run, per connection the port holds open (task threads of the run
# before may not have ended yet).
costs() {
  local descriptors threads held
  descriptors=$(ls "/proc/$server/fd" | wc -l)
  threads=$(ls "/proc/$server/task" | wc -l)
  held=$(ss -Htn state established "( sport = :$PORT )" | wc -l)
  /usr/bin/python3 -c 'import sys; d, t, h, d0, t0 = map(int, sys.argv[1:])
print("server: %d descriptors, %d threads, %d connections held; per connection %.2f descriptors, %.2f threads"
      % (d, t, h, (d - d0) / max(h, 1), (t - t0) / max(h, 1)))' \
    "$descriptors" "$threads" "$held" "$quiet_descriptors" "$quiet_threads"
}

quiet_descriptors=$(ls "/proc/$server/fd" | wc -l)
quiet_threads=$(ls "/proc/$server/task" | wc -l)
echo "Quiet port:"
measure

silent=
trap 'if [ -n "$silent" ]; then kill "$silent" 2>/dev/null || true; fi; rm -rf "$CERTS"; cleanup' EXIT
for addresses in ${SILENT_ADDRESSES:-2 6 16}; do
  flood "$addresses"
  # Long enough for every address to hold its share of silent connections.
  sleep 4
  echo "With ${SILENT_PER_SECOND:-50} silent connections a second from each of $addresses other addresses:"
  costs
  measure
  kill "$silent" 2>/dev/null || true
  wait "$silent" 2>/dev/null || true
  silent=
  # The server sees the closes and frees the places.
  sleep 2
done
one_each "${ONE_EACH_ADDRESSES:-300}"
# Every address has its connection open.
sleep 3
echo "With one silent connection from each of ${ONE_EACH_ADDRESSES:-300} other addresses:"
costs
measure
