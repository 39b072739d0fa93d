#!/usr/bin/env bash
# How long this server's stop takes beside each kind of work: the store service on a database
# server of its own (as run-store-benchmark.sh runs it), started anew for each kind, given its work,
# then sent SIGTERM; the script prints the time from the signal to the process's end, and how many
# associations a prober (a new connection every 20 ms, each sending a C-ECHO's association request)
# got accepted after the signal. The kinds:
# - quiet: nothing;
# - trickling-store: a C-STORE whose data set comes a byte every 50 ms;
# - checked-store: a C-STORE of 3,000,000 empty private elements (24 MB, implicit VR, no creator),
#   every byte sent, the signal 1 s after the last (its structure check then under way;
#   the parse limit raised to 4 GiB so that the check runs to its end);
# - busy-writer: an association sending C-ECHO requests without reading one answer, the signal once
#   the server's answers are held up (nothing more sent for a second);
# - flood: eight associations each sending C-FIND identifiers of 24 MiB in 16,000-byte elements one
#   after the other (each parsed, four at a time) and eight sending C-ECHOs, the signal after 5 s.
# Besides, the first connection the prober saw refused after the signal.
#
#   [BUILD_DIR=dir | SERVER_BINARY=path] bench/stop/run-stop-benchmark.sh [QPSQL|QMYSQL] [kind ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
shift || true
KINDS=("${@:-quiet trickling-store checked-store busy-writer flood}")
KINDS=(${KINDS[*]})
. bench/support/archive-on-own-database.sh
# A parse as large as the set of 3,000,000 elements is let through, so that its check runs to its end.
start_archive "$DRIVER" "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/max_parsed_object_size', '4194304')"
trap cleanup EXIT

first=1
for kind in "${KINDS[@]}"; do
  [ "$first" -eq 1 ] || start_server
  first=0
  /usr/bin/python3 - "$PORT" "$AE" "$server" "$kind" <<'PYTHON'
import os, socket, struct, sys, threading, time

port, called, pid, kind = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
CT, IMPLICIT, VERIFICATION = b"1.2.840.10008.5.1.4.1.1.2", b"1.2.840.10008.1.2", b"1.2.840.10008.1.1"

def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body

def request(abstract):
    context = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, abstract) + item(0x40, IMPLICIT))
    body = (struct.pack(">HH", 1, 0) + called.encode().ljust(16) + b"BENCH".ljust(16) + bytes(32)
            + item(0x10, b"1.2.840.10008.3.1.1.1") + context + item(0x50, item(0x51, struct.pack(">I", 16384))))
    return struct.pack(">BBI", 1, 0, len(body)) + body

def even(value):
    return value + b"\0" if len(value) % 2 else value

def element(group, number, value):
    return struct.pack("<HHI", group, number, len(value)) + value

def pdu(control, value):
    pdv = struct.pack(">I", len(value) + 2) + bytes([1, control]) + value
    return struct.pack(">BBI", 4, 0, len(pdv)) + pdv

def command(field, message_id, abstract, data, *more):
    elements = (element(0, 0x0002, even(abstract)) + element(0, 0x0100, struct.pack("<H", field))
                + element(0, 0x0110, struct.pack("<H", message_id)) + element(0, 0x0700, struct.pack("<H", 0))
                + element(0, 0x0800, struct.pack("<H", 0 if data else 0x0101)) + b"".join(more))
    return pdu(3, element(0, 0, struct.pack("<I", len(elements))) + elements)

def data_pdus(data):
    size = 16000
    return [pdu(2 if at + size >= len(data) else 0, data[at:at + size]) for at in range(0, len(data), size)]

def associate(abstract):
    connection = socket.create_connection(("127.0.0.1", port), timeout=10)
    connection.sendall(request(abstract))
    head = connection.recv(6)
    if head[:1] != b"\x02":
        raise SystemExit("%s: association not accepted" % kind)
    length, got = struct.unpack(">I", head[2:6])[0], 0
    while got < length:
        got += len(connection.recv(length - got))
    return connection

def store_command(instance):
    return command(1, 1, CT, True, element(0, 0x1000, even(instance)))

def header(instance):
    return (element(0x0008, 0x0016, even(CT)) + element(0x0008, 0x0018, even(instance))
            + element(0x0010, 0x0020, b"STOPBENCH "))

# Empty private elements without creators (no look-up finds one), in the odd groups from 0x0011,
# 60,000 a group, up to `count` elements.
def private_elements(count):
    return b"".join(struct.pack("<HHI", 0x0011 + 2 * (n // 60000), 0x1000 + n % 60000, 0) for n in range(count))

def trickling_store():
    connection = associate(CT)
    instance = b"1.2.826.0.1.3680043.2.1125.99.1"
    connection.sendall(store_command(instance))
    data = header(instance) + element(0x0020, 0x000D, b"1.2.3.4\0") + element(0x0020, 0x000E, b"1.2.3.5\0")
    sent = threading.Event()
    def trickle():
        for pdu_bytes in data_pdus(data * 20):
            for byte in pdu_bytes:
                try:
                    connection.send(bytes([byte]))
                except OSError:
                    return
                time.sleep(0.05)
                sent.set()
    threading.Thread(target=trickle, daemon=True).start()
    sent.wait(5)
    time.sleep(1)
    return connection

def checked_store():
    connection = associate(CT)
    instance = b"1.2.826.0.1.3680043.2.1125.99.2"
    connection.sendall(store_command(instance))
    data = header(instance) + private_elements(3000000)
    for each in data_pdus(data):
        connection.sendall(each)
    time.sleep(1)
    return connection

def busy_writer():
    connection = associate(VERIFICATION)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    echo = command(0x30, 1, VERIFICATION, False)
    connection.setblocking(False)
    last = time.monotonic()
    while time.monotonic() - last < 1:
        try:
            connection.send(echo * 64)
            last = time.monotonic()
        except BlockingIOError:
            time.sleep(0.02)
    return connection

FIND = b"1.2.840.10008.5.1.4.1.2.2.1"

# C-FINDs (identifiers of 24 MiB in 16,000-byte private elements) or C-ECHOs, one after the other on
# one association each, the answers read and dropped, until the association ends.
def flood_peer(large):
    try:
        connection = associate(FIND if large else VERIFICATION)
        keys = element(0x0008, 0x0052, b"STUDY ") + element(0x0020, 0x000D, b"")
        pieces = b"".join(element(0x0029, 0x1000 + n, b"k" * 15992) for n in range(24 * 1048576 // 16000))
        requests = ([command(0x20, 1, FIND, True)] + data_pdus(keys + pieces) if large
                    else [command(0x30, 1, VERIFICATION, False)])
        def drain():
            try:
                while connection.recv(65536):
                    pass
            except OSError:
                pass
        threading.Thread(target=drain, daemon=True).start()
        while True:
            for each in requests:
                connection.sendall(each)
    except OSError:
        return

def flood():
    for large in [True] * 8 + [False] * 8:
        threading.Thread(target=flood_peer, args=(large,), daemon=True).start()
    time.sleep(5)

def ended():
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(") ")[1][0] in "ZX"
    except OSError:
        return True

# New connections, one every 20 ms, each sending an echo's association request: those accepted,
# and when the first was refused.
def probe(stop, accepted, refused):
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
                connection.sendall(request(VERIFICATION))
                if connection.recv(1) == b"\x02":
                    accepted.append(time.monotonic())
        except ConnectionRefusedError:
            refused.append(time.monotonic())
        except OSError:
            pass
        time.sleep(0.02)

work = {"quiet": lambda: None, "trickling-store": trickling_store, "checked-store": checked_store,
        "busy-writer": busy_writer, "flood": flood}[kind]()
stop, accepted, refused = threading.Event(), [], []
signalled = time.monotonic()
os.kill(pid, 15)
prober = threading.Thread(target=probe, args=(stop, accepted, refused))
prober.start()
while not ended() and time.monotonic() - signalled < 300:
    time.sleep(0.01)
took = time.monotonic() - signalled
stop.set()
prober.join()
print("%s: the process ended %.2f s after SIGTERM; %d associations accepted after it%s; first refused %s"
      % (kind, took, len(accepted), ", the last %.2f s after it" % (accepted[-1] - signalled) if accepted else "",
         "%.3f s after it" % (refused[0] - signalled) if refused else "never"),
      flush=True)
PYTHON
  wait "$server" 2>/dev/null || echo "  exit code $?"
  server=
done
