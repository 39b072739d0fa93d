#!/usr/bin/env bash
# Runs this server's store service (as run-association-benchmark.sh does), and its worklist service
# on a second port, with 1,024 open files at most, soft and hard, as many services are started, and
# floods the store port the ways that once starved real peers: 1,200 stalled requests (the first 10
# bytes of an association request, then nothing) from 20 addresses (127.0.3.1 onwards), held and
# reopened at once when closed; then 1,200 silent connections from 300 addresses (127.0.4.1 onwards,
# four each), each opened anew every 3 s and at once when closed. Three seconds into each flood a
# slow site (127.0.1.1) opens 45 connections and sends their requests 1.5 s later, then an echoscu
# (127.0.0.1) tries once a second ten times; the server's descriptors are sampled every 0.1 s
# throughout. Each round prints how many of the site's requests were accepted, the echoes answered
# and the most descriptors held beside the reserve line (the limit less its quarter: what the peers'
# connections may reach). Then the rounds where peers use their places otherwise: 1,200 requests
# from 20 addresses sent a byte every 0.9 s (and every 1.9 s), held and reopened at once when
# closed, the site and the echoes beginning 8 s into the flood; and the young flood beside a site
# whose requests come over a slow link, in three segments 2.5 s apart from the connect.
#
# Then the rounds whose bytes could buy time without ever making a request, each held and reopened
# at once when closed, the site and the echoes beginning 8 s into the flood: burst-stall, 1,200
# connections from 20 addresses each sending at once the first 640 bytes of a request announcing
# 4,000, then nothing, beside the site that sends 1.5 s after its connects, then beside one that
# sends at once (burst-stall-site-at-once); and paced, 1,200 from 20 addresses whose requests,
# announcing 60,000 bytes, come at 22 bytes a second and never whole (100 bytes at once, then 11
# every 0.5 s), on the store port, while the site (sending at once) and the echoes go to the
# worklist port: the waiting connections of every port share one room.
#
#   bench/associations/run-admission-benchmark.sh [QPSQL|QMYSQL] [round ...]
#
# Rounds named after the driver play alone, in the script's order: stalled, young, trickle-0.9s,
# trickle-1.9s, young-beside-a-slow-link, burst-stall, burst-stall-site-at-once, paced.
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
ROUNDS=(stalled young trickle-0.9s trickle-1.9s young-beside-a-slow-link burst-stall burst-stall-site-at-once paced)
chosen=("${@:2}")
for kind in "${chosen[@]}"; do
  [[ " ${ROUNDS[*]} " == *" $kind "* ]] || { echo "$(basename "$0"): no round '$kind' (${ROUNDS[*]})" >&2; exit 2; }
done
SERVER_OPEN_FILES=1024
. bench/support/archive-on-own-database.sh
WORKLIST_PORT=$(free_port)
# The slow site is a known peer of its own address.
start_archive "$DRIVER" "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE)
  VALUES ('SITE', 'slow site', '127.0.1.1', 104, 15, 1)" \
  "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/mwl_service/unsecure/enabled', 'true'),
    ('dicom/mwl_service/unsecure/port', '$WORKLIST_PORT')"
trap cleanup EXIT

round() {
  /usr/bin/python3 - "$PORT" "$WORKLIST_PORT" "$AE" "$server" "$1" <<'PYTHON'
import os, resource, select, socket, struct, subprocess, sys, threading, time
port, worklist, called, pid, kind = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)

def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body

def request(calling=b"SITE"):
    verification, implicit = b"1.2.840.10008.1.1", b"1.2.840.10008.1.2"
    context = item(0x20, b"\x01\x00\x00\x00" + item(0x30, verification) + item(0x40, implicit))
    body = (struct.pack(">HH", 1, 0) + called.encode().ljust(16) + calling.ljust(16) + bytes(32)
            + item(0x10, b"1.2.840.10008.3.1.1.1") + context + item(0x50, item(0x51, struct.pack(">I", 16384))))
    return struct.pack(">BBI", 1, 0, len(body)) + body

# A request whose length field announces `length` bytes, its own bytes followed by zeros up to them.
def announcing(length):
    whole = request()
    return whole[:2] + struct.pack(">I", length) + whole[6:].ljust(length, b"\0")

stop = False
def connect(source, to=port):
    connection = socket.socket()
    try:
        connection.bind((source, 0))
        connection.connect(("127.0.0.1", to))
        return connection
    except OSError:
        connection.close()
        return None

# Each connection sends `first` at once, or with `every` its first `lead` bytes at once and then
# `step` more at a time that far apart.
def flood(sources, reopen, first, every=None, lead=1, step=1):
    held, watch, due, sent = {}, select.poll(), {}, {}
    def open_from(source):
        connection = connect(source)
        if connection is None:
            return
        if first:
            connection.send(first[:lead] if every else first)
        held[connection.fileno()] = (connection, source)
        due[connection.fileno()] = time.monotonic() + reopen
        sent[connection.fileno()] = lead
        watch.register(connection, select.POLLIN)
    def trickle():
        for descriptor, (connection, _) in held.items():
            if sent[descriptor] < len(first):
                try:
                    connection.send(first[sent[descriptor]:sent[descriptor] + step])
                    sent[descriptor] += step
                except OSError:
                    pass
    for source in sources:
        open_from(source)
    next_byte = time.monotonic() + (every or 0)
    while not stop:
        ready = [descriptor for descriptor, _ in watch.poll(50)]
        now = time.monotonic()
        if every and now >= next_byte:
            trickle()
            next_byte = now + every
        ready += [descriptor for descriptor, at in due.items() if at <= now and descriptor not in ready]
        for descriptor in ready:
            watch.unregister(descriptor)
            connection, source = held.pop(descriptor)
            due.pop(descriptor)
            connection.close()
            open_from(source)
    for connection, _ in held.values():
        connection.close()

peak = 0
def sample():
    global peak
    while not stop:
        try:
            peak = max(peak, len(os.listdir("/proc/%d/fd" % pid)))
        except OSError:
            pass
        time.sleep(0.1)

few = ["127.0.3.%d" % (n % 20 + 1) for n in range(1200)]
many = ["127.0.%d.%d" % (4 + k // 250, k % 250 + 1) for k in (n % 300 for n in range(1200))]
# The flood (always on the store port), the port of the site and the echoes, when the site begins,
# how long after its connects it sends its request, in how many segments.
burst = announcing(4000)[:640]
floods = {
    "stalled": ((few, 3600, request()[:10]), port, 3, 1.5, 1),
    "young": ((many, 3, b""), port, 3, 1.5, 1),
    "trickle-0.9s": ((few, 3600, request(), 0.9), port, 8, 1.5, 1),
    "trickle-1.9s": ((few, 3600, request(), 1.9), port, 8, 1.5, 1),
    "young-beside-a-slow-link": ((many, 3, b""), port, 3, 0, 3),
    "burst-stall": ((few, 3600, burst), port, 8, 1.5, 1),
    "burst-stall-site-at-once": ((few, 3600, burst), port, 8, 0, 1),
    "paced": ((few, 3600, announcing(60000), 0.5, 100, 11), worklist, 8, 0, 1),
}
arguments, site_port, begin, delay, segments = floods[kind]
flooding = threading.Thread(target=flood, args=arguments)
sampling = threading.Thread(target=sample)
flooding.start()
sampling.start()
time.sleep(begin)
site = [connect("127.0.1.1", site_port) for _ in range(45)]
time.sleep(delay)
whole = request()
size = -(-len(whole) // segments)
for segment in range(segments):
    if segment:
        time.sleep(2.5)
    for connection in site:
        if connection is not None:
            try:
                connection.send(whole[segment * size:(segment + 1) * size])
            except OSError:
                pass
served, deadline = 0, time.monotonic() + 30
for connection in site:
    if connection is None:
        continue
    connection.settimeout(max(0.1, deadline - time.monotonic()))
    try:
        served += connection.recv(1)[:1] == b"\x02"
    except OSError:
        pass
    connection.close()
echoes = 0
for attempt in range(10):
    started = time.monotonic()
    echoes += subprocess.run(["echoscu", "-to", "10", "-aet", "BENCH", "-aec", called, "127.0.0.1", str(site_port)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    time.sleep(max(0, 1 - (time.monotonic() - started)))
stop = True
flooding.join()
sampling.join()
limit = int(open("/proc/%d/limits" % pid).read().split("Max open files")[1].split()[0])
print("%s: %s served %d of 45, echoes answered %d of 10, at most %d descriptors (reserve line %d of %d)"
      % (kind, "slow site" if delay or segments > 1 else "site sending at once", served, echoes, peak,
         limit - min(256, limit // 4), limit))
PYTHON
}

# Plays the round when no rounds were named or it was, 5 s after the one before.
played=0
play() {
  [ ${#chosen[@]} -eq 0 ] || [[ " ${chosen[*]} " == *" $1 "* ]] || return 0
  [ "$played" -eq 0 ] || sleep 5
  played=1
  echo "$2"
  round "$1"
}
play stalled "Stalled requests, 1,200 from 20 addresses:"
play young "Young silent connections, 1,200 from 300 addresses, each reopened every 3 s:"
for trickle in 0.9 1.9; do
  play trickle-${trickle}s "Requests sent a byte every $trickle s, 1,200 from 20 addresses (site and echoes 8 s in):"
done
play young-beside-a-slow-link "Young silent connections beside a site whose requests come in three segments 2.5 s apart:"
play burst-stall "640 bytes at once of requests announcing 4,000, then nothing, 1,200 from 20 addresses (site and echoes 8 s in):"
play burst-stall-site-at-once "The same 640 bytes of requests announcing 4,000, beside a site whose requests come at once (8 s in):"
play paced "Requests at 22 bytes a second, never whole, 1,200 from 20 addresses on the store port (site and echoes on the worklist port 8 s in):"
{ grep -c "cannot accept a connection" "$RUN/log"/* 2>/dev/null || true; } | awk -F: '{n += $NF} END {print "accepts failed for want of descriptors: " n + 0}'
kill -0 "$server" 2>/dev/null && echo "server alive" || echo "server ended"
