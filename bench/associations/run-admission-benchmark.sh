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
# Then the rounds where a flood keeps its addresses' standing, or a site's requests come late or
# slowly, their sites (a known peer of its own address each) and the echoes on the worklist port
# 8 s into the flood, each failed site connection tried again 0.5 s after its failure for 35 s from
# the site's start, the site's figures printed at once (first tries) and with retries:
# record-clearing, 1,000 silent connections from 25 addresses (40 each) closed by the flood after a
# random 4-4.8 s and reopened at once (and at once when closed), while each address has a whole
# request with a wrong called AE title rejected every 0.1 s, on a connection of its own, beside a
# site whose requests come over a slow link (three segments 2.5 s apart from the connect);
# think-time, the same flood beside a site whose requests come whole a random 2-4 s after each
# connect and a second site (127.0.2.1) whose come after 1.5 s; five-second-segments, 1,000 silent
# connections from 20 addresses, reopened at once when closed, beside a site of 10 whose 311-byte
# requests (four presentation contexts) come in three segments 5 s apart; fresh-addresses, 800
# silent connections each from an address never used before (127.16.0.1 onwards), each closed
# after a random 1-1.5 s and replaced by one from a new address (600 new addresses a second or
# more, as the server closes many sooner), beside the slow-link site and a second site that sends
# after 1.5 s.
#
# Then the rounds of requests that come whole at 22 bytes a second and are answered, beside three
# sites at once (45 connections each, from its own address: WARD at 127.0.7.1 sending at once, the
# slow-link site, CLINIC thinking 2-4 s after each connect), on the worklist port 8 s in, retries
# for 35 s: each flood connection sends 100 bytes of a 711-byte request with a wrong called AE title
# at once, then 11 every 0.5 s, is rejected when it is whole (28 s), and is closed and opened again
# at once: paced-whole-25, 650 from 25 addresses (127.0.8.1-25, 26 each); paced-whole-200, 650
# from 200 addresses (127.0.9.1-200); fresh-paced, 900 each from an address never used before
# (127.64.0.1 onwards), replaced by one from a new address when it ends; fresh-paced-30-a-second,
# the same requests each from a new address (127.96.0.1 onwards), 30 new connections a second from
# the start and no more (at most about 700 open in the runs: many give way before their answer),
# the sites 35 s in.
#
# Then, with the TLS store port on, tls-silent: 1,200 connections to it from 24 addresses
# (127.0.10.1-24, 50 each), each presenting a client certificate the server trusts (the floods'),
# finishing its TLS handshake and then saying nothing, opened again at once when the server ends it,
# beside the three sites on the worklist port 8 s in, retries for 35 s; it prints too the handshakes
# done, the most held at once and the descriptors each costs the server.
#
# Then the rounds of peers that keep their connections open after a rejection: each flood
# connection sends a whole request the server rejects, reads the rejection, holds the connection
# and reopens it at once when the server closes it; beside the three sites 8 s in, retried for 35 s,
# on the flooded port (or, with SITES_PORT=other, on the plain port of the other service: the
# worklist port for a flood on a store port, the store port for one on a worklist port):
# rejected-held-7-worklist, 350 from 7 addresses (127.0.20.1-7) with a wrong called AE title on the
# worklist port; rejected-held-20-store, 1,000 from 20 (127.0.21.1-20) with a wrong called AE title
# on the store port; rejected-held-60-worklist-unknown-calling, 1,000 from 60 (127.0.22.1-60) with
# an unknown calling AE title (unknown peers refused) on the worklist port;
# rejected-held-7-store-unknown-calling, 350 from 7 (127.0.23.1-7) so on the store port; and over
# TLS, after a trusted handshake (TLS 1.2 at most): rejected-held-7-tls-worklist, 350 from 7
# (127.0.24.1-7) with a wrong called AE title on the TLS worklist port, the sites and echoes over TLS
# too when on it; rejected-held-20-tls-store-unknown-calling, 1,000 from 20 (127.0.25.1-20) with an
# unknown calling AE title on the TLS store port.
#
# Then the rounds of TLS connections that stop on their way to a request, on the TLS worklist port,
# each connection opened again at once when the server ends it, beside a site sending at once on
# the plain worklist port (WARD) and three sites over TLS on the flooded port (DESK at 127.0.12.1
# sending at once, the slow-link site, CLINIC thinking 2-4 s), 8 s in, retries for 35 s; then ten
# echoes a second on each worklist port, plain and TLS, while the administration port and DICOMweb
# are asked once a second ten times (answers other than 503 counted): tls-hello-5, 250 connections
# from 5 addresses (127.0.30.1-5) each sending one whole ClientHello (TLS 1.2 and TLS 1.3 in turn,
# no certificate) and then nothing, reading what the server sends; tls-hello-20, 1,000 so from 20
# (127.0.31.1-20); tls-hello-60, 1,200 from 60 (127.0.32.1-60); tls-hello-5-back-after-5s, 250
# from 5 (127.0.33.1-5), a connection the server ends before sending a byte (a refusal) opened
# again 5 s later; tls-certificate-stall, 1,000 from 20 (127.0.34.1-20) presenting the floods'
# trusted pair and sending their flight but its end (TLS 1.2: Certificate, ClientKeyExchange,
# CertificateVerify; TLS 1.3: all but the Finished); tls-silent-6, 300 from 6 (127.0.35.1-6) that
# finish a trusted handshake and say nothing; tls-request-trickle, 1,000 from 20 (127.0.36.1-20)
# that finish a trusted handshake and then send a 511-byte request with a wrong called AE title at
# 20 bytes a second (10 every 0.5 s), closed when answered. Each prints a fourth line, as
# tls-silent does. Beside the same sites, long-requests: 64 plain connections to the store port from
# 2 addresses (127.0.26.1-2), each sending all but the last byte of a request announcing 1 MiB,
# every 0.1 s what its socket takes, held until the server cuts it (30 s) and reopened at once, the
# sites and echoes 25 s in; its sites print how long their accepted requests waited for their
# answers. Then the rounds that hold the request buffers from many addresses, each the same way
# beside the same sites and two sites of real long requests (RADIOLOGY at 127.0.13.1, 30 requests
# of 200 KB on the plain worklist port; ONCOLOGY at 127.0.14.1, 30 of 100 KB over TLS on the TLS
# worklist port), 25 s in: heads-200, 1,200 connections from 200 addresses (127.0.40.1-200), each
# the first 64 KiB of a request announcing 64 KiB + 1; equal-holders-64, 1,024 so from 64
# (127.0.41.1-64), 1 MiB an address; holders-43, 1,032 so from 43 (127.0.42.1-43), 1.5 MiB an
# address; long-requests-64, 64 from 64 (127.0.43.1-64), each one byte short of a request
# announcing 1 MiB; half-mib-60, 160 from 60 (127.0.44.1-60), each one byte short of 500 KiB;
# heads-11-two-ports, 1,100 heads of 64 KiB from 11 addresses (127.0.45.1-11), half on the store
# port and half on the worklist port.
#
# The TLS ports take a certificate made with openssl at start, and trust the floods' and the sites'
# (the echoes' too), made likewise. They are on when LISTENERS asks for them and whenever a round
# to play needs one: tls-silent and rejected-held-20-tls-store-unknown-calling the store's,
# rejected-held-7-tls-worklist and the tls-hello, tls-certificate-stall, tls-silent-6,
# tls-request-trickle and long-requests rounds the worklist's (with DICOMweb); so a run of every
# round has both on.
#
# First of all the script prints the server's descriptors at rest, by kind, and the room they leave
# under the line the DICOM ports stop at.
#
# Each round prints a second line with what its floods cost: the addresses they used, the
# connections they opened (and a second), the connections they held (on average and at most), the
# bytes they sent a second and the whole requests among them, and the load average at the flood's
# start and end; and a third with what the floods' connections cost the process when the sites
# begin: its descriptors beyond those it held before the flood, its sockets among them and the
# connections they are (a connection's duplicate descriptor shares its socket), the descriptors
# for each of those and for each connection the floods held then, and the rejections the floods
# read.
#
#   [SITES=together|each|three] [SITES_BEGIN=seconds] [SITES_PORT=flooded|other] \
#     [LISTENERS=all|"store-tls worklist-tls ups dicomweb"] [FRESH_PER_SECOND=n] [SERVER_OPEN_FILES=n] \
#     [BUILD_DIR=dir | SERVER_BINARY=path] bench/associations/run-admission-benchmark.sh [QPSQL|QMYSQL] [round ...]
#
# Rounds named after the driver play alone, in the script's order: stalled, young, trickle-0.9s,
# trickle-1.9s, young-beside-a-slow-link, burst-stall, burst-stall-site-at-once, paced,
# record-clearing, think-time, five-second-segments, fresh-addresses, paced-whole-25,
# paced-whole-200, fresh-paced, fresh-paced-30-a-second, tls-silent, rejected-held-7-worklist,
# rejected-held-20-store, rejected-held-60-worklist-unknown-calling,
# rejected-held-7-store-unknown-calling, rejected-held-7-tls-worklist,
# rejected-held-20-tls-store-unknown-calling, tls-hello-5, tls-hello-20, tls-hello-60,
# tls-hello-5-back-after-5s, tls-certificate-stall, tls-silent-6, tls-request-trickle,
# long-requests, heads-200, equal-holders-64, holders-43, long-requests-64, half-mib-60,
# heads-11-two-ports (and at-rest). SITES=each plays a round once for each of its sites, that site alone (5 s apart), to
# set beside the sites together (the default);
# SITES=three plays every round beside the three sites of the last rounds instead of its own,
# retried for 35 s. SITES_BEGIN starts every round's sites and echoes that many seconds into its
# flood instead of its own time: 35 lets the paced floods' first requests be answered first.
# SITES_PORT=other plays the sites and echoes of the rejected-held rounds on a port their flood
# leaves alone. LISTENERS turns on further listeners beside the store and worklist ports (and the
# administration port, always on): the TLS store and worklist ports, the UPS port and DICOMweb, all
# of them for all; the TLS ports the rounds to play need join them. The round at-rest plays nothing:
# the script then only prints its descriptors at rest. FRESH_PER_SECOND sets the new addresses a
# second of fresh-paced-30-a-second (30). SERVER_OPEN_FILES starts the server with that many open
# files, soft and hard, instead of 1,024 (20000 lets it raise its limit as it does where the hard
# limit is high); FILES, its older name, still does. BUILD_DIR names the build whose server runs
# (build unless given); SERVER_BINARY a server program to run instead (another build's, for a
# "before" and "after" of the same script).
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
ROUNDS=(stalled young trickle-0.9s trickle-1.9s young-beside-a-slow-link burst-stall burst-stall-site-at-once paced
  record-clearing think-time five-second-segments fresh-addresses paced-whole-25 paced-whole-200 fresh-paced
  fresh-paced-30-a-second tls-silent rejected-held-7-worklist rejected-held-20-store
  rejected-held-60-worklist-unknown-calling rejected-held-7-store-unknown-calling rejected-held-7-tls-worklist
  rejected-held-20-tls-store-unknown-calling tls-hello-5 tls-hello-20 tls-hello-60 tls-hello-5-back-after-5s
  tls-certificate-stall tls-silent-6 tls-request-trickle long-requests heads-200 equal-holders-64 holders-43
  long-requests-64 half-mib-60 heads-11-two-ports at-rest)
export SITES=${SITES:-together} SITES_BEGIN=${SITES_BEGIN:-} FRESH_PER_SECOND=${FRESH_PER_SECOND:-30}
export SITES_PORT=${SITES_PORT:-flooded}
LISTENERS=${LISTENERS:-}
[ "$LISTENERS" != all ] || LISTENERS="store-tls worklist-tls ups dicomweb"
for listener in $LISTENERS; do
  [[ $listener =~ ^(store-tls|worklist-tls|ups|dicomweb)$ ]] || {
    echo "$(basename "$0"): LISTENERS is all or some of store-tls worklist-tls ups dicomweb, not '$listener'" >&2
    exit 2
  }
done
[[ $FRESH_PER_SECOND =~ ^[1-9][0-9]*$ ]] || {
  echo "$(basename "$0"): FRESH_PER_SECOND is a number of new addresses a second, not '$FRESH_PER_SECOND'" >&2
  exit 2
}
[[ -z ${FILES:-} || -z ${SERVER_OPEN_FILES:-} || $FILES == "$SERVER_OPEN_FILES" ]] || {
  echo "$(basename "$0"): FILES, the older name of SERVER_OPEN_FILES, says otherwise: give one" >&2
  exit 2
}
SERVER_OPEN_FILES=${SERVER_OPEN_FILES:-${FILES:-1024}}
[[ $SERVER_OPEN_FILES =~ ^[1-9][0-9]*$ ]] || {
  echo "$(basename "$0"): SERVER_OPEN_FILES is a number of open files, not '$SERVER_OPEN_FILES'" >&2
  exit 2
}
[[ $SITES_PORT =~ ^(flooded|other)$ ]] || {
  echo "$(basename "$0"): SITES_PORT is flooded or other, not '$SITES_PORT'" >&2
  exit 2
}
[[ $SITES =~ ^(together|each|three)$ ]] || {
  echo "$(basename "$0"): SITES is together, each or three, not '$SITES'" >&2
  exit 2
}
[[ $SITES_BEGIN =~ ^([0-9]+(\.[0-9]+)?)?$ ]] || {
  echo "$(basename "$0"): SITES_BEGIN is a number of seconds, not '$SITES_BEGIN'" >&2
  exit 2
}
chosen=("${@:2}")
for kind in "${chosen[@]}"; do
  [[ " ${ROUNDS[*]} " == *" $kind "* ]] || { echo "$(basename "$0"): no round '$kind' (${ROUNDS[*]})" >&2; exit 2; }
done
# The TLS port `listener` joins the listeners when one of the rounds that need it is to play (every
# round is, when none was named).
needs() {
  local listener=$1 kind
  shift
  [[ " $LISTENERS " != *" $listener "* ]] || return 0
  for kind in "$@"; do
    if [ ${#chosen[@]} -eq 0 ] || [[ " ${chosen[*]} " == *" $kind "* ]]; then
      LISTENERS="${LISTENERS:+$LISTENERS }$listener"
      return 0
    fi
  done
}
needs store-tls tls-silent rejected-held-20-tls-store-unknown-calling
tls_rounds=(heads-200 equal-holders-64 holders-43 long-requests-64 half-mib-60 heads-11-two-ports tls-hello-5 tls-hello-20 tls-hello-60 tls-hello-5-back-after-5s tls-certificate-stall tls-silent-6
  tls-request-trickle long-requests)
needs worklist-tls rejected-held-7-tls-worklist "${tls_rounds[@]}"
needs dicomweb "${tls_rounds[@]}"
. bench/support/archive-on-own-database.sh
WORKLIST_PORT=$(free_port)
# The administration port, always on, on a port of its own, so that another server on the machine
# does not hold it and the listeners at rest are the same from run to run.
ADMIN_PORT=$(free_port)
listening=("('HttpServiceSettings/http-port', '$ADMIN_PORT')")
# The further listeners; the TLS ones with the server's own pair (its default file names in the
# certificates folder), trusting the floods' and the sites' (with the echoes'), all made here.
CERTS=
if [[ " $LISTENERS " == *-tls* ]]; then
  CERTS=$(mktemp -d -t marvessa-bench-certs.XXXXXX)
  certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" -keyout "$2" -out "$3" 2>/dev/null
  }
  certificate server "$CERTS/server_private.key" "$CERTS/server_public.crt"
  mkdir "$CERTS/clients" "$CERTS/trusted"
  for peer in flood site; do
    certificate "$peer" "$CERTS/clients/$peer.key" "$CERTS/clients/$peer.crt"
    cp "$CERTS/clients/$peer.crt" "$CERTS/trusted/"
  done
  listening+=("('CERT/tls/certs-path', '$CERTS')")
fi
export STORE_TLS_PORT= WORKLIST_TLS_PORT= DICOMWEB_PORT= ADMIN_PORT CERTS
for listener in $LISTENERS; do
  port=$(free_port)
  case $listener in
    store-tls) STORE_TLS_PORT=$port key=dicom/store_service/secure ;;
    worklist-tls) WORKLIST_TLS_PORT=$port key=dicom/mwl_service/secure ;;
    ups) key=dicom/ups_service/unsecure ;;
    dicomweb) DICOMWEB_PORT=$port key=wado/study_web_service ;;
  esac
  listening+=("('$key/enabled', 'true')" "('$key/port', '$port')")
done
# The slow site, and the second, third and fourth sites of the rounds that play more, are known
# peers of their own addresses.
start_archive "$DRIVER" "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE)
  VALUES ('SITE', 'slow site', '127.0.1.1', 104, 15, 1), ('CLINIC', 'second site', '127.0.2.1', 104, 15, 1),
    ('WARD', 'third site', '127.0.7.1', 104, 15, 1), ('DESK', 'fourth site', '127.0.12.1', 104, 15, 1),
    ('RADIOLOGY', 'site of long requests', '127.0.13.1', 104, 15, 1),
    ('ONCOLOGY', 'TLS site of long requests', '127.0.14.1', 104, 15, 1)" \
  "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/mwl_service/unsecure/enabled', 'true'),
    ('dicom/mwl_service/unsecure/port', '$WORKLIST_PORT')" \
  "INSERT INTO SETTINGS (PARAM, VALUE) VALUES $(IFS=,; echo "${listening[*]}")"
trap 'cleanup; [ -z "$CERTS" ] || rm -rf "$CERTS"' EXIT

# The server's descriptors at rest, 5 s after it first answered, by kind (a listening socket is one
# of the process's sockets in the kernel's table of listening ones), beside the reserve line and the
# line the DICOM ports stop at, 33 short of it: the room left for peers' connections.
sleep 5
/usr/bin/python3 - "$server" "$LISTENERS" <<'PYTHON'
import collections, os, sys
pid, listeners = sys.argv[1], sys.argv[2] or "none"
listening = {line.split()[9] for table in ("/proc/net/tcp", "/proc/net/tcp6")
             for line in open(table).readlines()[1:] if line.split()[3] == "0A"}
kinds = collections.Counter()
for descriptor in os.listdir("/proc/%s/fd" % pid):
    try:
        target = os.readlink("/proc/%s/fd/%s" % (pid, descriptor))
    except OSError:
        continue
    if target.startswith("socket:["):
        kinds["listening sockets" if target[8:-1] in listening else "other sockets"] += 1
    elif target.startswith("anon_inode:"):
        kinds[target[11:].strip("[]")] += 1
    else:
        kinds["pipes" if target.startswith("pipe:") else "files"] += 1
limit = int(open("/proc/%s/limits" % pid).read().split("Max open files")[1].split()[0])
line = limit - min(256, limit // 4)
rest = sum(kinds.values())
print("At rest (further listeners: %s): %d descriptors (%s); reserve line %d of %d, the DICOM ports' line %d:"
      " room for %d connections of peers" % (listeners, rest, ", ".join("%s %d" % kind for kind in sorted(kinds.items())),
                                             line, limit, line - 33, line - 33 - rest), flush=True)
PYTHON

round() {
  /usr/bin/python3 - "$PORT" "$WORKLIST_PORT" "$AE" "$server" "$1" <<'PYTHON'
import collections, itertools, os, random, resource, select, socket, ssl, statistics, struct, subprocess, sys
import threading, time, types
port, worklist, called, pid, kind = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
sites_played, sites_begin = os.environ["SITES"], os.environ["SITES_BEGIN"]
fresh_per_second, sites_port = int(os.environ["FRESH_PER_SECOND"]), os.environ["SITES_PORT"]
tls_store, tls_worklist = (int(os.environ[name] or 0) for name in ("STORE_TLS_PORT", "WORKLIST_TLS_PORT"))
# The rate of new addresses of the round of fresh addresses at a set rate, where it is not its 30.
rate = " (%d a second)" % fresh_per_second if kind == "fresh-paced-30-a-second" and fresh_per_second != 30 else ""
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)

def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body

# An association request to `to` offering verification in `contexts` presentation contexts (each
# 50 bytes more).
def request(calling=b"SITE", to=called, contexts=1):
    verification, implicit = b"1.2.840.10008.1.1", b"1.2.840.10008.1.2"
    offered = b"".join(item(0x20, bytes([2 * n + 1, 0, 0, 0]) + item(0x30, verification) + item(0x40, implicit))
                       for n in range(contexts))
    body = (struct.pack(">HH", 1, 0) + to.encode().ljust(16) + calling.ljust(16) + bytes(32)
            + item(0x10, b"1.2.840.10008.3.1.1.1") + offered + item(0x50, item(0x51, struct.pack(">I", 16384))))
    return struct.pack(">BBI", 1, 0, len(body)) + body

# A whole request of at least `size` bytes (up to 400 KB), as a real peer's long request is:
# presentation contexts offering verification in implicit VR and 49 transfer syntaxes of 64
# characters each that the server does not know (DCMTK takes 50 a context at most).
def long_request(calling, size):
    verification, implicit = b"1.2.840.10008.1.1", item(0x40, b"1.2.840.10008.1.2")
    unknown = b"".join(item(0x40, (b"1.2.826.0.1.3680043.2.1125.9.%d." % n).ljust(64, b"1")) for n in range(49))
    offered = b""
    for n in range(128):
        if len(offered) >= size:
            break
        offered += item(0x20, bytes([2 * n + 1, 0, 0, 0]) + item(0x30, verification) + implicit + unknown)
    body = (struct.pack(">HH", 1, 0) + called.encode().ljust(16) + calling.ljust(16) + bytes(32)
            + item(0x10, b"1.2.840.10008.3.1.1.1") + offered + item(0x50, item(0x51, struct.pack(">I", 16384))))
    return struct.pack(">BBI", 1, 0, len(body)) + body

# A request whose length field announces `length` bytes, its own bytes followed by zeros up to them.
def announcing(length):
    whole = request()
    return whole[:2] + struct.pack(">I", length) + whole[6:].ljust(length, b"\0")

# A time in seconds: the number, or a random time between the two of a pair.
def spread(seconds):
    return random.uniform(*seconds) if isinstance(seconds, tuple) else seconds

# A TLS client presenting the pair of `peer`, which the server trusts, and trusting the server's.
# TLS 1.2 at most unless `newest` says otherwise: the tickets a server sends after a TLS 1.3
# handshake would read as its answer to the peers that read one.
def tls_client(peer, newest=ssl.TLSVersion.TLSv1_2):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname, context.maximum_version = False, newest
    context.load_verify_locations(os.path.join(os.environ["CERTS"], "server_public.crt"))
    context.load_cert_chain(*(os.path.join(os.environ["CERTS"], "clients", peer + end) for end in (".crt", ".key")))
    return context
secure = (tls_store, tls_worklist)

# A TLS client with no certificate of its own that takes any server's, TLS `newest` at most.
def anonymous_tls_client(newest):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname, context.verify_mode, context.maximum_version = False, ssl.CERT_NONE, newest
    return context
# echoscu's options for the TLS ports, with the sites' pair.
echo_tls = ["+tls", *(os.path.join(os.environ["CERTS"], "clients", "site" + end) for end in (".key", ".crt")), "-pw",
            "+cf", os.path.join(os.environ["CERTS"], "server_public.crt")]

# A connection from `source` to the port `to` (`timeout` for its connect), over TLS (handshake done)
# with the client `tls`.
def connect(source, to=port, tls=None, timeout=None):
    connection = socket.socket()
    connection.settimeout(timeout)
    try:
        connection.bind((source, 0))
        connection.connect(("127.0.0.1", to))
        if tls is None:
            return connection
        connection.settimeout(5)
        return tls.wrap_socket(connection)
    except OSError:
        connection.close()
        return None

# Connections on the store port, each sending `first` at once (its first `lead` bytes when trickled),
# closed after `hold` seconds or when the server ends or answers it, and then, unless each makes
# one request only, opened again at once from the address `renew` gives for its own. Runs in a
# thread of its own until the round stops, doing its ticks (every(): more bytes, more requests).
# Counts what it costs: the addresses it used, the connections it opened, the bytes it sent and
# the whole requests among them.
class Flood:
    rejections = 0  # read by the floods that read their answers

    def __init__(self, first=b"", hold=3600, lead=None, again=True, renew=lambda source: source):
        self.first, self.hold, self.lead, self.again, self.renew = first, hold, lead or len(first), again, renew
        self.held, self.sent, self.watch, self.ticks = {}, {}, select.poll(), []
        self.addresses, self.opened, self.bytes, self.whole = set(), 0, 0, 0
        self.requests = len(first) > 6 and first[0] == 1 and struct.unpack(">I", first[2:6])[0] == len(first) - 6

    def open(self, source):
        connection = self.reach(source)
        if connection is None:
            return
        self.addresses.add(source)
        self.opened += 1
        self.held[connection.fileno()] = (connection, source, time.monotonic() + spread(self.hold))
        self.sent[connection.fileno()] = 0
        self.feed(connection.fileno(), self.lead)
        self.watch.register(connection, select.POLLIN)

    def reach(self, source):
        return connect(source)

    # Whether the connection the server ended or answered is done with: every one is.
    def ends(self, descriptor):
        return True

    # Sends the held connection's next `count` bytes; none once the server has ended it, which the
    # poll then tells.
    def feed(self, descriptor, count):
        connection, done = self.held[descriptor][0], self.sent[descriptor]
        if done >= len(self.first):
            return
        try:
            taken = connection.send(self.first[done:done + count])
        except OSError:
            return
        self.sent[descriptor] += taken
        self.bytes += taken
        self.whole += self.requests and self.sent[descriptor] == len(self.first)

    # Sends every held connection's next `step` bytes.
    def trickle(self, step):
        for descriptor in self.held:
            self.feed(descriptor, step)

    def every(self, seconds, action):
        self.ticks.append([seconds, action, None])
        return self

    def run(self, sources, stop):
        for source in sources:
            self.open(source)
        for tick in self.ticks:
            tick[2] = time.monotonic() + tick[0]
        while not stop.is_set():
            wait = min([50] + [max(0, (due - time.monotonic()) * 1000) for _, _, due in self.ticks])
            ready = [descriptor for descriptor, _ in self.watch.poll(wait) if self.ends(descriptor)]
            now = time.monotonic()
            for tick in self.ticks:
                if now >= tick[2]:
                    tick[1]()
                    tick[2] = max(tick[2] + tick[0], now)
            ready += [descriptor for descriptor, (_, _, due) in self.held.items() if due <= now and descriptor not in ready]
            for descriptor in ready:
                self.watch.unregister(descriptor)
                connection, source, _ = self.held.pop(descriptor)
                self.sent.pop(descriptor)
                connection.close()
                if self.again:
                    self.open(self.renew(source))
        for connection, _, _ in self.held.values():
            connection.close()

# A flood on the port `to` (over TLS with the client `tls`) of whole requests the server rejects:
# each connection reads its rejection and stays open until the server closes it, to be reopened at
# once, as a peer does that never closes after a refusal and reconnects at once when closed.
class HeldAfterRejection(Flood):
    def __init__(self, first, to, tls=None):
        super().__init__(first)
        self.to, self.tls, self.rejections = to, tls, 0

    def reach(self, source):
        return connect(source, self.to, self.tls)

    def ends(self, descriptor):
        try:
            answer = self.held[descriptor][0].recv(64)
        except OSError:
            return True
        self.rejections += answer[:1] == b"\x03"
        return not answer

# A flood held (and reopened at once when closed), with the sources it opens first.
def held(sources, first=b"", hold=3600, renew=lambda source: source):
    return Flood(first, hold, renew=renew), sources

# A flood whose requests come `step` bytes every `every` seconds after their first `lead`.
def trickled(sources, first, every, lead=1, step=1, **options):
    flood = Flood(first, lead=lead, **options)
    return flood.every(every, lambda: flood.trickle(step)), sources

# A flood whose requests come at 22 bytes a second: 100 bytes at once, then 11 every 0.5 s.
def paced(sources, first, **options):
    return trickled(sources, first, 0.5, 100, 11, **options)

# Every 0.1 s each address sends a whole request with a wrong called AE title, which the server
# rejects, on a connection of its own: cheap answers that clear what its address did before.
def rejected(addresses):
    flood = Flood(request(b"FLOOD", to="NOT_OURS"), hold=5, again=False)
    return flood.every(0.1, lambda: [flood.open(address) for address in addresses]), []

# TLS connections to the port `to`, each from its address, taken through the handshake as far as
# `stage` says and held there, opened again when the server ends them: "hello" sends the ClientHello
# alone (no certificate) and reads whatever the server sends; "certificate" presents the floods'
# pair, which the server trusts, and sends its flight but its end (TLS 1.2: Certificate,
# ClientKeyExchange and CertificateVerify, the ChangeCipherSpec and Finished withheld; TLS 1.3 all
# but the Finished); "handshake" finishes it, reads the tickets a TLS 1.3 server sends, and then
# sends `then` (nothing when empty) 10 bytes every 0.5 s, closing the connection once the server
# answers it. The versions' newest in turn, one for each connection. A connection the server ends
# comes back at once, or, when it ended it before sending a byte (refused it), `back_after_refusal`
# seconds later. Those at their stage are `held`, the others `shaking`; a thread of its own until
# the round stops, as a Flood.
class TlsFlood:
    reached_as = {"hello": "ClientHellos sent", "certificate": "certificate flights sent, their ends withheld",
                  "handshake": "handshakes done"}

    def __init__(self, to, stage, versions=(ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3), then=b"",
                 back_after_refusal=0):
        self.to, self.stage, self.then, self.back_after_refusal = to, stage, then, back_after_refusal
        self.contexts = [tls_client("flood", newest) if stage != "hello" else anonymous_tls_client(newest)
                         for newest in versions]
        self.shaking, self.held, self.watch, self.returning = {}, {}, select.poll(), []
        self.addresses, self.opened, self.bytes, self.whole, self.handshakes, self.rejections = set(), 0, 0, 0, 0, 0

    def open(self, source):
        connection = connect(source, self.to, timeout=5)
        if connection is None:
            self.returning.append((time.monotonic() + self.back_after_refusal, source))
            return
        self.addresses.add(source)
        self.opened += 1
        connection.setblocking(False)
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.contexts[self.opened % len(self.contexts)].wrap_bio(incoming, outgoing)
        peer = types.SimpleNamespace(connection=connection, source=source, tls=tls, incoming=incoming,
                                     outgoing=outgoing, heard=False, sent=0, flights=0)
        self.shaking[connection.fileno()] = peer
        self.watch.register(connection, select.POLLIN)
        self.shake(connection.fileno())

    # Takes the handshake a step on and sends what it wrote, or as much of it as the stage sends;
    # at its stage the connection is held.
    def shake(self, descriptor):
        peer = self.shaking[descriptor]
        try:
            peer.tls.do_handshake()
            done = True
        except ssl.SSLWantReadError:
            done = False
        except ssl.SSLError:
            return self.end(descriptor)
        flight = peer.outgoing.read()
        peer.flights += bool(flight)
        if self.stage == "certificate" and peer.flights == 2:
            self.send(peer, withheld_end(flight))
            return self.hold(descriptor)
        self.send(peer, flight)
        if self.stage == "hello" or done:
            self.hold(descriptor)

    def hold(self, descriptor):
        self.held[descriptor] = self.shaking.pop(descriptor)
        self.handshakes += 1

    def send(self, peer, data):
        try:
            peer.connection.sendall(data)
        except OSError:
            return
        self.bytes += len(data)

    # The server wrote or ended the connection: a handshake under way takes its bytes; a held one
    # drops them, bar the tickets and the answer of one through its handshake.
    def heard(self, descriptor):
        peer = self.shaking.get(descriptor) or self.held[descriptor]
        try:
            data = peer.connection.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            return self.end(descriptor)
        peer.heard = True
        if descriptor in self.shaking:
            peer.incoming.write(data)
            return self.shake(descriptor)
        if self.stage != "handshake":
            return
        peer.incoming.write(data)
        try:
            answer = peer.tls.read(65536)
        except ssl.SSLWantReadError:
            return
        except ssl.SSLError:
            return self.end(descriptor)
        self.rejections += answer[:1] == b"\x03"
        self.end(descriptor)

    # Closes the connection; it comes back when the loop next opens those due.
    def end(self, descriptor):
        peer = self.shaking.pop(descriptor, None) or self.held.pop(descriptor)
        self.watch.unregister(descriptor)
        peer.connection.close()
        later = self.back_after_refusal if not peer.heard else 0
        self.returning.append((time.monotonic() + later, peer.source))

    # Each held connection's next 10 bytes of `then`.
    def trickle(self):
        for peer in self.held.values():
            if peer.sent >= len(self.then):
                continue
            peer.tls.write(self.then[peer.sent:peer.sent + 10])
            peer.sent = min(peer.sent + 10, len(self.then))
            self.whole += peer.sent == len(self.then)
            self.send(peer, peer.outgoing.read())

    def run(self, sources, stop):
        for source in sources:
            self.open(source)
        tick = time.monotonic() + 0.5
        while not stop.is_set():
            for descriptor, _ in self.watch.poll(50):
                if descriptor in self.shaking or descriptor in self.held:
                    self.heard(descriptor)
            now = time.monotonic()
            if self.then and now >= tick:
                self.trickle()
                tick = now + 0.5
            due = [source for when, source in self.returning if when <= now]
            self.returning = [(when, source) for when, source in self.returning if when > now]
            for source in itertools.takewhile(lambda _: not stop.is_set(), due):
                self.open(source)
        for peer in list(self.shaking.values()) + list(self.held.values()):
            peer.connection.close()

# The TLS records of a client's flight but its end: up to its ChangeCipherSpec when that follows
# other records (TLS 1.2), else all but the last (TLS 1.3, whose Finished is the last record).
def withheld_end(flight):
    records, at = [], 0
    while at < len(flight):
        records.append(flight[at:at + 5 + struct.unpack(">H", flight[at + 3:at + 5])[0]])
        at += len(records[-1])
    kinds = [record[0] for record in records]
    cut = kinds.index(20) if 20 in kinds[1:] else len(records) - 1
    return b"".join(records[:cut])

# Whether the server ends or answers the connection within `seconds`.
def answered(connection, seconds):
    watch = select.poll()
    watch.register(connection, select.POLLIN)
    return bool(watch.poll(max(0, seconds) * 1000))

# A peer's `count` connections from `source` (known as `calling` there) to the port `to`, each
# sending its request in `segments` parts `gap` seconds apart, the first `wait` seconds after its
# connect.
class Site:
    def __init__(self, label, to, wait=0, segments=1, gap=2.5, count=45, contexts=1,
                 source="127.0.1.1", calling=b"SITE", tls=None, timed=False, size=0):
        self.label, self.to, self.wait, self.gap, self.count, self.source = label, to, wait, gap, count, source
        self.tls, self.timed, self.answer_times = tls, timed, []
        whole = long_request(calling, size) if size else request(calling, contexts=contexts)
        size = -(-len(whole) // segments)
        self.parts = [whole[n * size:(n + 1) * size] for n in range(segments)]
        # Of each connection: whether its first try was served, whether one was, and how long after
        # its first try the served one began.
        self.outcomes, self.connections = [], []

    # Whether one connection's association was accepted: a connection the server ends, or answers,
    # before its request is whole gave way or was refused.
    def attempt(self):
        connection = connect(self.source, self.to, self.tls)
        if connection is None:
            return False
        with connection:
            connected, wait = time.monotonic(), spread(self.wait)
            for n, part in enumerate(self.parts):
                if answered(connection, connected + wait + n * self.gap - time.monotonic()):
                    return False
                try:
                    connection.sendall(part)
                except OSError:
                    return False
            connection.settimeout(30)
            sent = time.monotonic()
            try:
                accepted = connection.recv(1)[:1] == b"\x02"
            except OSError:
                return False
            if accepted:
                self.answer_times.append(time.monotonic() - sent)
            return accepted

    # One of its connections, tried again 0.5 s after each failure until `retrying` seconds from
    # `begun`.
    def serve(self, begun, retrying):
        first_try = last_try = time.monotonic()
        first = served = self.attempt()
        while not served and time.monotonic() + 0.5 < begun + retrying:
            time.sleep(0.5)
            last_try = time.monotonic()
            served = self.attempt()
        self.outcomes.append((first, served, last_try - first_try))

    def start(self, retrying):
        begun = time.monotonic()
        self.connections = [threading.Thread(target=self.serve, args=(begun, retrying)) for _ in range(self.count)]
        for connection in self.connections:
            connection.start()

    def figures(self, retrying):
        for connection in self.connections:
            connection.join()
        text = "%s served %d of %d" % (self.label, sum(first for first, _, _ in self.outcomes), self.count)
        if not retrying:
            return text
        text += " at once, %d with retries" % sum(served for _, served, _ in self.outcomes)
        retried = [after for first, served, after in self.outcomes if served and not first]
        text += " (served a median %.1f s after the first try)" % statistics.median(retried) if retried else ""
        if not self.timed or not self.answer_times:
            return text
        return text + " (A-ASSOCIATE-AC a median %.2f s after the request's last byte, at most %.2f s)" % (
            statistics.median(self.answer_times), max(self.answer_times))

def descriptors():
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return 0

# The server's descriptors that are sockets (the others are files, pipes and its threads' wake-ups),
# and the sockets they are: a connection's duplicate descriptor names the same one.
def sockets():
    links = []
    for descriptor in os.listdir("/proc/%d/fd" % pid):
        try:
            links.append(os.readlink("/proc/%d/fd/%s" % (pid, descriptor)))
        except OSError:
            pass
    links = [link for link in links if link.startswith("socket:")]
    return len(links), len(set(links))

# The server's descriptors (the most) and the connections the floods hold, every 0.1 s until `stop`;
# `most_held` the sample with most held: (held, the connections open then, handshakes under way
# too, and the server's descriptors then).
class Samples:
    def __init__(self, floods):
        self.floods, self.peak, self.held, self.most_held = floods, 0, [], (0, 0, 0)

    def run(self, stop):
        while not stop.is_set():
            count = descriptors()
            self.peak = max(self.peak, count)
            self.held.append(sum(len(flood.held) for flood in self.floods))
            shaking = sum(len(getattr(flood, "shaking", {})) for flood in self.floods)
            self.most_held = max(self.most_held, (self.held[-1], self.held[-1] + shaking, count))
            stop.wait(0.1)

few = ["127.0.3.%d" % (n % 20 + 1) for n in range(1200)]
many = ["127.0.%d.%d" % (4 + k // 250, k % 250 + 1) for k in (n % 300 for n in range(1200))]
forty_each = ["127.0.6.%d" % (n % 25 + 1) for n in range(1000)]
twenty_six_each = ["127.0.8.%d" % (n % 25 + 1) for n in range(650)]
from_two_hundred = ["127.0.9.%d" % (n % 200 + 1) for n in range(650)]

# Addresses never used before, from 127.`first`.0.1 on; the fresh floods' lie far apart.
def never_used(first):
    return ("127.%d.%d.%d" % (first + n // 65025, n // 255 % 255, n % 255 + 1) for n in itertools.count())
unused, unused_by_paced, unused_by_paced_at_30 = never_used(16), never_used(64), never_used(96)
burst = announcing(4000)[:640]
# A whole request of 711 bytes (twelve presentation contexts) with a wrong called AE title, which
# the server answers with a rejection: at 22 bytes a second it comes whole in 28 s.
answered_whole = request(b"FLOOD", to="NOT_OURS", contexts=12)

# Those requests, each from a new address, `per_second` new connections a second from the start and
# no more (none opened again when it ends).
def fresh_paced_at(per_second, addresses):
    flood, _ = paced([], answered_whole, again=False)
    return flood.every(1 / per_second, lambda: flood.open(next(addresses))), []

# 1,200 trusted TLS connections to the TLS store port silent after their handshakes, from 24
# addresses (127.0.10.1-24, 50 each: their shares), in any TLS version (these read the tickets a
# TLS 1.3 server sends and keep their connections).
def silent_tls():
    flood = TlsFlood(tls_store, "handshake", versions=(ssl.TLSVersion.MAXIMUM_SUPPORTED,))
    return flood, ["127.0.10.%d" % (n % 24 + 1) for n in range(1200)]

def clearing():
    return [held(forty_each, hold=(4, 4.8)), rejected(sorted(set(forty_each)))]

# The second, third and fourth sites of a round, known peers of addresses of their own.
clinic = dict(source="127.0.2.1", calling=b"CLINIC")
ward = dict(source="127.0.7.1", calling=b"WARD")
desk = dict(source="127.0.12.1", calling=b"DESK")
def three_sites(to):
    tls = tls_client("site") if to in secure else None
    return [Site("site sending at once", to, tls=tls, **ward), Site("site over a slow link", to, segments=3, tls=tls),
            Site("site thinking 2-4 s", to, wait=(2, 4), tls=tls, **clinic)]

# The floods (on the store port), the port of the sites and the echoes, when they begin, the sites
# and for how long from their start their failed connections are tried again, the ports echoed
# when not the sites' alone, and whether the HTTP ports are asked too; each made afresh for every
# play of its round.
Round = collections.namedtuple("Round", "floods to begin sites retrying echoed http", defaults=(0, (), False))
rounds = {
    "stalled": lambda: Round([held(few, request()[:10])], port, 3, [Site("slow site", port, wait=1.5)]),
    "young": lambda: Round([held(many, hold=3)], port, 3, [Site("slow site", port, wait=1.5)]),
    "trickle-0.9s": lambda: Round([trickled(few, request(), 0.9)], port, 8, [Site("slow site", port, wait=1.5)]),
    "trickle-1.9s": lambda: Round([trickled(few, request(), 1.9)], port, 8, [Site("slow site", port, wait=1.5)]),
    "young-beside-a-slow-link": lambda: Round([held(many, hold=3)], port, 3, [Site("slow site", port, segments=3)]),
    "burst-stall": lambda: Round([held(few, burst)], port, 8, [Site("slow site", port, wait=1.5)]),
    "burst-stall-site-at-once": lambda: Round([held(few, burst)], port, 8, [Site("site sending at once", port)]),
    "paced": lambda: Round([paced(few, announcing(60000))], worklist, 8, [Site("site sending at once", worklist)]),
    "record-clearing": lambda: Round(clearing(), worklist, 8, [Site("site over a slow link", worklist, segments=3)],
                                     35),
    "think-time": lambda: Round(clearing(), worklist, 8, [Site("site thinking 2-4 s", worklist, wait=(2, 4)),
                                                          Site("site waiting 1.5 s", worklist, wait=1.5, **clinic)],
                                35),
    "five-second-segments": lambda: Round([held(few[:1000])], worklist, 8,
                                          [Site("site of 10 in 5 s segments", worklist, segments=3, gap=5, count=10,
                                                contexts=4)], 35),
    "fresh-addresses": lambda: Round([held([next(unused) for _ in range(800)], hold=(1, 1.5),
                                           renew=lambda _: next(unused))],
                                     worklist, 8, [Site("site over a slow link", worklist, segments=3),
                                                   Site("site waiting 1.5 s", worklist, wait=1.5, **clinic)], 35),
    "paced-whole-25": lambda: Round([paced(twenty_six_each, answered_whole)], worklist, 8, three_sites(worklist), 35),
    "paced-whole-200": lambda: Round([paced(from_two_hundred, answered_whole)], worklist, 8, three_sites(worklist),
                                     35),
    "fresh-paced": lambda: Round([paced([next(unused_by_paced) for _ in range(900)], answered_whole,
                                        renew=lambda _: next(unused_by_paced))],
                                 worklist, 8, three_sites(worklist), 35),
    "fresh-paced-30-a-second": lambda: Round([fresh_paced_at(fresh_per_second, unused_by_paced_at_30)], worklist, 35,
                                             three_sites(worklist), 35),
    "tls-silent": lambda: Round([silent_tls()], worklist, 8, three_sites(worklist), 35),
}

# Whole requests the server rejects: one with a wrong called AE title, one whose calling AE title is
# unknown (unknown peers being refused).
wrong_called, unknown_calling = request(b"FLOOD", to="NOT_OURS"), request(b"FLOOD")

# `count` connections from `addresses` addresses of 127.0.`block`.0/24 on the port `flooded`, each
# sending `first` and held after its rejection; the three sites 8 s in, retried for 35 s, on the
# flooded port or (SITES_PORT=other) on the plain port of the other service.
def rejected_and_held(flooded, block, addresses, count, first):
    sources = ["127.0.%d.%d" % (block, n % addresses + 1) for n in range(count)]
    flood = HeldAfterRejection(first, flooded, tls_client("flood") if flooded in secure else None)
    to = flooded if sites_port == "flooded" else port if flooded in (worklist, tls_worklist) else worklist
    return Round([(flood, sources)], to, 8, three_sites(to), 35)

# Floods on the TLS worklist port, `count` connections from `addresses` addresses of
# 127.0.`block`.0/24, each taken through its handshake as far as `stage` says (TlsFlood); beside a
# site sending at once on the plain worklist port and three sites over TLS on the flooded port (one
# sending at once, one over a slow link, one thinking 2-4 s), 8 s in, retried for 35 s; the echoes
# on both worklist ports and the HTTP ports asked at the same time.
def stalled_tls(stage, block, addresses, count, **options):
    sources = ["127.0.%d.%d" % (block, n % addresses + 1) for n in range(count)]
    return Round([(TlsFlood(tls_worklist, stage, **options), sources)], tls_worklist, 8, plain_and_tls_sites(), 35,
                 (worklist, tls_worklist), True)

# A site sending at once on the plain worklist port and three sites over TLS on the TLS worklist
# port (one sending at once, one over a slow link, one thinking 2-4 s).
# `timed`: each prints how long its accepted requests waited for their answers.
def plain_and_tls_sites(timed=False):
    tls = tls_client("site")
    return [Site("plain site sending at once", worklist, timed=timed, **ward),
            Site("TLS site sending at once", tls_worklist, tls=tls, timed=timed, **desk),
            Site("TLS site over a slow link", tls_worklist, segments=3, tls=tls, timed=timed),
            Site("TLS site thinking 2-4 s", tls_worklist, wait=(2, 4), tls=tls, timed=timed, **clinic)]

# A flood whose connections never wait to send: what the server does not take in yet goes on a
# later tick.
class Unblocked(Flood):
    def __init__(self, first, lead, to=port):
        super().__init__(first, lead=lead)
        self.to = to

    def reach(self, source):
        connection = connect(source, self.to)
        if connection is not None:
            connection.setblocking(False)
        return connection

# All but the last byte of requests announcing 1 MiB (the largest the server reads), 64 from two
# addresses (127.0.26.1-2) on the store port, each sending every 0.1 s what its socket takes, held
# until the server cuts them (30 s from their connects) and reopened at once; beside the sites of the TLS
# rounds 25 s in (once the flood has sent more than the request buffers hold), each telling how long
# its accepted requests waited for their answers; the echoes on both worklist ports and the HTTP
# ports asked.
def long_requests():
    # A view: a tick's slices of it are then no copies.
    flood = Unblocked(memoryview(announcing(1 << 20)[:-1]), lead=65536)
    flood.every(0.1, lambda: flood.trickle(1 << 20))
    sources = ["127.0.26.%d" % (n % 2 + 1) for n in range(64)]
    return Round([(flood, sources)], tls_worklist, 25, plain_and_tls_sites(timed=True), 35, (worklist, tls_worklist),
                 True)

# Floods that hold the request buffers, each connection sending what its socket takes every 0.1 s
# of `sent` bytes of a request announcing `announced`, never whole, held until the server cuts it
# and reopened at once: `count` connections from `addresses` addresses of 127.0.`block`.0/24, on the
# store port (and, `two_ports`, half of them on the worklist port). Beside the sites of the TLS
# rounds and two sites of real long requests (30 connections each: 200 KB plain on the worklist
# port, 100 KB over TLS on the TLS worklist port), 25 s in, each telling how long its accepted
# requests waited for their answers; the echoes on both worklist ports and the HTTP ports asked.
def buffer_flood(block, addresses, count, sent, announced, two_ports=False):
    sources = ["127.0.%d.%d" % (block, n % addresses + 1) for n in range(count)]
    made = []
    for share, to in ([(sources[::2], port), (sources[1::2], worklist)] if two_ports else [(sources, port)]):
        flood = Unblocked(memoryview(announcing(announced)[:sent]), lead=65536, to=to)
        made.append((flood.every(0.1, lambda flood=flood: flood.trickle(1 << 20)), share))
    tls = tls_client("site")
    sites = plain_and_tls_sites(timed=True) + [
        Site("plain site of 200 KB requests", worklist, count=30, size=200000, timed=True, source="127.0.13.1",
             calling=b"RADIOLOGY"),
        Site("TLS site of 100 KB requests", tls_worklist, count=30, size=100000, tls=tls, timed=True,
             source="127.0.14.1", calling=b"ONCOLOGY")]
    return Round(made, tls_worklist, 25, sites, 35, (worklist, tls_worklist), True)

# A whole request of 511 bytes (eight presentation contexts) with a wrong called AE title: at 20
# bytes a second it comes whole 26 s after the handshake.
trickled_over_tls = request(b"FLOOD", to="NOT_OURS", contexts=8)

rounds.update({
    "tls-hello-5": lambda: stalled_tls("hello", 30, 5, 250),
    "tls-hello-20": lambda: stalled_tls("hello", 31, 20, 1000),
    "tls-hello-60": lambda: stalled_tls("hello", 32, 60, 1200),
    "tls-hello-5-back-after-5s": lambda: stalled_tls("hello", 33, 5, 250, back_after_refusal=5),
    "tls-certificate-stall": lambda: stalled_tls("certificate", 34, 20, 1000),
    "tls-silent-6": lambda: stalled_tls("handshake", 35, 6, 300),
    "tls-request-trickle": lambda: stalled_tls("handshake", 36, 20, 1000, then=trickled_over_tls),
    "long-requests": long_requests,
    "heads-200": lambda: buffer_flood(40, 200, 1200, 65536, 65537),
    "equal-holders-64": lambda: buffer_flood(41, 64, 1024, 65536, 65537),
    "holders-43": lambda: buffer_flood(42, 43, 1032, 65536, 65537),
    "long-requests-64": lambda: buffer_flood(43, 64, 64, (1 << 20) - 1, 1 << 20),
    "half-mib-60": lambda: buffer_flood(44, 60, 160, 500 * 1024 - 1, 500 * 1024),
    "heads-11-two-ports": lambda: buffer_flood(45, 11, 1100, 65536, 65537, two_ports=True),
})

rounds.update({
    "rejected-held-7-worklist": lambda: rejected_and_held(worklist, 20, 7, 350, wrong_called),
    "rejected-held-20-store": lambda: rejected_and_held(port, 21, 20, 1000, wrong_called),
    "rejected-held-60-worklist-unknown-calling": lambda: rejected_and_held(worklist, 22, 60, 1000, unknown_calling),
    "rejected-held-7-store-unknown-calling": lambda: rejected_and_held(port, 23, 7, 350, unknown_calling),
    "rejected-held-7-tls-worklist": lambda: rejected_and_held(tls_worklist, 24, 7, 350, wrong_called),
    "rejected-held-20-tls-store-unknown-calling": lambda: rejected_and_held(tls_store, 25, 20, 1000,
                                                                            unknown_calling),
})

# The plays of the round as SITES asks, each with what sets it apart: its sites together; each of
# them alone, a play each; or the three kinds of site together in their place, retried for 35 s.
# SITES_BEGIN moves when the sites begin.
def plays():
    made = rounds[kind]()
    if sites_played == "each":
        chosen = [alone(n) for n in range(len(made.sites))]
    elif sites_played == "three":
        chosen = [(made._replace(sites=three_sites(made.to), retrying=35), " (three sites)")]
    else:
        chosen = [(made, "")]
    if not sites_begin:
        return chosen
    return [(made._replace(begin=float(sites_begin)), label + " (sites %s s in)" % sites_begin)
            for made, label in chosen]

def alone(n):
    made = rounds[kind]()
    return made._replace(sites=made.sites[n:n + 1]), " (%s alone)" % made.sites[n].label

# Of ten echoes to the port, one a second, those answered.
def echoes(to):
    answered = 0
    for _ in range(10):
        started = time.monotonic()
        tls = echo_tls if to in secure else []
        answered += subprocess.run(["echoscu", *tls, "-to", "10", "-aet", "BENCH", "-aec", called, "127.0.0.1",
                                    str(to)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        time.sleep(max(0, 1 - (time.monotonic() - started)))
    return answered

# Of ten requests to the HTTP `url`, one a second, those answered otherwise than 503.
def http_answers(url):
    answered = 0
    for _ in range(10):
        started = time.monotonic()
        status = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", url],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        answered += status not in ("000", "503", "")
        time.sleep(max(0, 1 - (time.monotonic() - started)))
    return answered

port_names = {port: "store", worklist: "worklist", tls_store: "TLS store", tls_worklist: "TLS worklist"}
http_ports = {"administration": "http://127.0.0.1:%s/" % os.environ["ADMIN_PORT"],
              "DICOMweb": "http://127.0.0.1:%s/studies?limit=1" % os.environ["DICOMWEB_PORT"]}

# The echoes of the round (on its sites' port unless it names others) and, when it asks, the HTTP
# ports' answers, all at the same time, as the text of its first line.
def echoes_beside(made):
    ports, found = made.echoed or (made.to,), {}
    asked = [(to, echoes, to) for to in ports] + [(name, http_answers, url) for name, url in http_ports.items()
                                                   if made.http]
    threads = [threading.Thread(target=lambda key=key, ask=ask, what=what: found.__setitem__(key, ask(what)))
               for key, ask, what in asked]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if len(ports) == 1 and not made.http:
        return "echoes answered %d of 10" % found[ports[0]]
    text = "echoes answered " + ", ".join("%d of 10 on the %s port" % (found[to], port_names[to]) for to in ports)
    if made.http:
        text += ", HTTP answers not 503 " + ", ".join("%d of 10 on the %s port" % (found[name], name)
                                                        for name in http_ports)
    return text

# What the floods cost over the `seconds` they ran, `held` the connections they held at each sample.
def cost(floods, held, seconds, loads):
    addresses = set().union(*(flood.addresses for flood in floods))
    opened, sent = sum(flood.opened for flood in floods), sum(flood.bytes for flood in floods)
    held = held or [0]
    return ("  flood over %.0f s: %d addresses, %d connections opened (%.0f a second), %.0f held on average (at most"
            " %d), %.0f bytes sent a second, %d whole requests sent; load average %.1f at its start, %.1f at its end"
            % (seconds, len(addresses), opened, opened / seconds, statistics.mean(held), max(held), sent / seconds,
               sum(flood.whole for flood in floods), *loads))

def play(made, label):
    stop, floods = threading.Event(), [flood for flood, _ in made.floods]
    samples = Samples(floods)
    threads = [threading.Thread(target=flood.run, args=(sources, stop)) for flood, sources in made.floods]
    threads.append(threading.Thread(target=samples.run, args=(stop,)))
    idle, idle_sockets, began, load = descriptors(), sockets(), time.monotonic(), os.getloadavg()[0]
    for thread in threads:
        thread.start()
    time.sleep(made.begin)
    settled = (descriptors() - idle, *(now - then for now, then in zip(sockets(), idle_sockets)))
    holding = sum(len(flood.held) for flood in floods)
    for site in made.sites:
        site.start(made.retrying)
    figures = ", ".join(site.figures(made.retrying) for site in made.sites)
    answered = echoes_beside(made)
    stop.set()
    flooded = time.monotonic() - began
    for thread in threads:
        thread.join()
    limit = int(open("/proc/%d/limits" % pid).read().split("Max open files")[1].split()[0])
    print("%s%s%s: %s, %s, at most %d descriptors (reserve line %d of %d)"
          % (kind, rate, label, figures, answered, samples.peak, limit - min(256, limit // 4), limit))
    print(cost(floods, samples.held, flooded, (load, os.getloadavg()[0])))
    print("  when the sites began: %d descriptors beyond the process's before the flood (%d sockets, of %d"
          " connections: %.2f descriptors a connection), for %d connections held (%.2f each, %.2f sockets each);"
          " %d rejections read"
          % (*settled, settled[0] / max(settled[2], 1), holding, settled[0] / max(holding, 1),
             settled[1] / max(holding, 1), sum(getattr(flood, "rejections", 0) for flood in floods)), flush=True)
    for flood in floods:
        if not isinstance(flood, TlsFlood):
            continue
        held, open_then, then = samples.most_held
        print("  %d %s; at most %d held at once, the server then at %d descriptors, %d before the flood"
              " (%.2f a connection held); the flood's connections open then, handshakes under way too: %d"
              % (flood.handshakes, flood.reached_as[flood.stage], held, then, idle, (then - idle) / max(held, 1),
                 open_then), flush=True)

for number, (made, label) in enumerate(plays()):
    if number:
        time.sleep(5)
    play(made, label)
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
play record-clearing "Silent connections, 1,000 from 25 addresses held 4-4.8 s, each address's wrong requests rejected every 0.1 s, beside a site over a slow link (worklist port 8 s in, retries for 35 s):"
play think-time "The same flood beside a site sending 2-4 s after its connects and one sending after 1.5 s (worklist port 8 s in, retries for 35 s):"
play five-second-segments "Silent connections, 1,000 from 20 addresses, beside a site of 10 whose 311-byte requests come in three segments 5 s apart (worklist port 8 s in, retries for 35 s):"
play fresh-addresses "Silent connections, 800 each from a new address, replaced after 1-1.5 s, beside a site over a slow link and one sending after 1.5 s (worklist port 8 s in, retries for 35 s):"
three="beside a site sending at once, one over a slow link and one thinking 2-4 s (worklist port"
play paced-whole-25 "Whole requests at 22 bytes a second, answered and reopened, 650 from 25 addresses, $three 8 s in, retries for 35 s):"
play paced-whole-200 "The same, 650 from 200 addresses, $three 8 s in, retries for 35 s):"
play fresh-paced "The same, 900 each from a new address, replaced when it ends, $three 8 s in, retries for 35 s):"
play fresh-paced-30-a-second "The same, each from a new address, $FRESH_PER_SECOND new connections a second and no more, $three 35 s in, retries for 35 s):"
play tls-silent "Trusted TLS connections silent after their handshakes, 1,200 from 24 addresses on the TLS store port, $three 8 s in, retries for 35 s):"
rejected="Whole requests rejected, each connection held after its rejection and reopened at once when closed,"
beside="beside a site sending at once, one over a slow link and one thinking 2-4 s ($SITES_PORT port 8 s in, retries for 35 s):"
play rejected-held-7-worklist "$rejected 350 from 7 addresses, wrong called AE title, worklist port, $beside"
play rejected-held-20-store "$rejected 1,000 from 20 addresses, wrong called AE title, store port, $beside"
play rejected-held-60-worklist-unknown-calling "$rejected 1,000 from 60 addresses, unknown calling AE title, worklist port, $beside"
play rejected-held-7-store-unknown-calling "$rejected 350 from 7 addresses, unknown calling AE title, store port, $beside"
play rejected-held-7-tls-worklist "$rejected 350 from 7 addresses, wrong called AE title, TLS worklist port, $beside"
play rejected-held-20-tls-store-unknown-calling "$rejected 1,000 from 20 addresses, unknown calling AE title, TLS store port, $beside"
hellos="TLS ClientHellos (TLS 1.2 and 1.3 in turn, no certificate) stalled on the TLS worklist port, each reopened"
beside="beside a plain site sending at once (worklist port) and three TLS sites sending at once, over a slow link and thinking 2-4 s (TLS worklist port), 8 s in, retries for 35 s; echoes on both worklist ports and the HTTP ports asked):"
play tls-hello-5 "$hellos at once when the server ends it, 250 from 5 addresses, $beside"
play tls-hello-20 "$hellos at once when the server ends it, 1,000 from 20 addresses, $beside"
play tls-hello-60 "$hellos at once when the server ends it, 1,200 from 60 addresses, $beside"
play tls-hello-5-back-after-5s "$hellos 5 s after a refusal and at once when ended after an answer, 250 from 5 addresses, $beside"
play tls-certificate-stall "TLS handshakes stalled after the client's trusted certificate (its Finished withheld), 1,000 from 20 addresses, $beside"
play tls-silent-6 "Trusted TLS connections silent after their handshakes, 300 from 6 addresses on the TLS worklist port, $beside"
play tls-request-trickle "Whole 511-byte requests (wrong called AE title) at 20 bytes a second after a trusted TLS handshake, closed when answered, 1,000 from 20 addresses, $beside"
play long-requests "All but the last byte of requests announcing 1 MiB, 64 from 2 addresses on the store port, held until cut and reopened, ${beside/8 s in/25 s in}"
beside="beside a plain site sending at once (worklist port), three TLS sites sending at once, over a slow link and thinking 2-4 s (TLS worklist port), a site of 30 plain 200 KB requests (worklist port) and one of 30 TLS 100 KB requests (TLS worklist port), 25 s in, retries for 35 s; echoes on both worklist ports and the HTTP ports asked):"
held="held until cut and reopened"
play heads-200 "The first 64 KiB of requests announcing 64 KiB + 1, 1,200 from 200 addresses on the store port, $held, $beside"
play equal-holders-64 "The first 64 KiB of requests announcing 64 KiB + 1, 1,024 from 64 addresses (1 MiB each) on the store port, $held, $beside"
play holders-43 "The first 64 KiB of requests announcing 64 KiB + 1, 1,032 from 43 addresses (1.5 MiB each) on the store port, $held, $beside"
play long-requests-64 "All but the last byte of requests announcing 1 MiB, 64 from 64 addresses on the store port, $held, $beside"
play half-mib-60 "All but the last byte of requests announcing 500 KiB, 160 from 60 addresses on the store port, $held, $beside"
play heads-11-two-ports "The first 64 KiB of requests announcing 64 KiB + 1, 1,100 from 11 addresses on the store and worklist ports, $held, $beside"
{ grep -c "cannot accept a connection" "$RUN/log"/* 2>/dev/null || true; } | awk -F: '{n += $NF} END {print "accepts failed for want of descriptors: " n + 0}'
kill -0 "$server" 2>/dev/null && echo "server alive" || echo "server ended"
