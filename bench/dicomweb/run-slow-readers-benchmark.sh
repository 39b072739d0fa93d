#!/usr/bin/env bash
# Slow HTTP readers of large answers formed in memory, and what another address gets beside them.
# A server on a database of its own stores, by storescu, a digital mammogram (5,120 x 4,096 x 16
# bits, 40 MiB decoded) and an enhanced CT of N frames (default 1,000) of 512 x 512 x 16 bits, both
# JPEG-LS lossless (pixel_objects.py writes them). Then, each part after the last one's readers are
# gone:
#   1. eight clients of 127.0.0.2 ask the mammogram's frame 1 decoded (WADO-RS
#      application/octet-stream, 42 MB) and read it at 256 KB/s;
#   2. READERS clients (default 9) of 127.0.0.2 ask every frame of the CT decoded (512 KiB a frame,
#      500 MiB at 1,000 frames) and read at 256 KB/s, more than the room of bytes kept for peers
#      (4 GiB) holds at once.
# Once the readers have settled (SETTLE seconds, default 45) it prints the server's resident memory
# over its memory at rest (now and at its peak), then the answer to the same request of a client of
# 127.0.0.3 reading at once (status, bytes, seconds), AFTER seconds later (default 35) the memory
# again and how many connections were closed to make room so far (a closed reader still reads what
# the kernel's buffers hold before it sees the end), then the readers' outcomes (status and bytes
# read for one whose answer ended, closed or refused; "still reading" for one stopped). Everything
# is stopped and removed at the end.
#
#   bench/dicomweb/run-slow-readers-benchmark.sh [QPSQL|QMYSQL] [N, default 1000]
# SERVER_BINARY runs another build of the server (the one before a change, say).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
FRAMES=${2:-1000}
READERS=${READERS:-9}
SETTLE=${SETTLE:-45}
AFTER=${AFTER:-35}
. bench/support/archive-on-own-database.sh
WEB_PORT=$(free_port)
web_client() {  # web_client N: the client at 127.0.0.N may read everything
  echo "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('WEB$1', 'benchmark', '127.0.0.$1', 0, 3, 2)"
}
start_archive "$DRIVER" \
  "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('wado/study_web_service/enabled', 'true'), ('wado/study_web_service/port', '$WEB_PORT')" \
  "$(web_client 1)" "$(web_client 2)" "$(web_client 3)"
BASE="http://127.0.0.1:$WEB_PORT"
OBJECTS="$RUN/objects"
mkdir -p "$OBJECTS"
/usr/bin/python3 bench/dicomweb/pixel_objects.py "$OBJECTS" "$FRAMES"
for name in mammogram enhanced-ct; do
  dcmcjpls +el "$OBJECTS/$name.dcm" "$OBJECTS/$name-jls.dcm"
  storescu -aet BENCH -aec "$AE" -xt 127.0.0.1 "$PORT" "$OBJECTS/$name-jls.dcm"
done
for _ in $(seq 300); do curl -s -o /dev/null "$BASE/studies" && break; sleep 0.1; done

rss_mib() { awk -v key="$1" '$1 == key { printf "%.0f", $2 / 1024 }' "/proc/$server/status"; }
frames_of() {  # frames_of NAME: the path of all its frames, decoded
  local study series instance count
  read -r study series instance <<<"$(dcmdump -q +P 0020,000d +P 0020,000e +P 0008,0018 "$OBJECTS/$1-jls.dcm" \
    | sed 's/.*\[\(.*\)\].*/\1/' | tr '\n' ' ')"
  count=$(dcmdump -q +P 0028,0008 "$OBJECTS/$1-jls.dcm" | sed 's/.*\[\(.*\)\].*/\1/')
  echo "/studies/$study/series/$series/instances/$instance/frames/$(seq -s, 1 "${count:-1}")"
}
curl_frames() {  # curl_frames FROM PATH [CURL OPTIONS]: status, bytes and seconds
  local from=$1 path=$2
  shift 2
  exec curl -s -o /dev/null --interface "127.0.0.$from" --max-time 600 "$@" \
    -H 'Accept: multipart/related; type="application/octet-stream"' \
    -w '%{http_code}, %{size_download} B, %{time_total} s' "$BASE$path"
}
ask() { (curl_frames "$@") || true; }
part() {  # part TITLE READERS PATH
  local title=$1 count=$2 path=$3 rest pids=() i
  rest=$(rss_mib VmRSS:)
  echo 5 >"/proc/$server/clear_refs"
  for i in $(seq "$count"); do
    curl_frames 2 "$path" --limit-rate 256k >"$RUN/reader.$i" &
    pids+=($!)
    sleep 1
  done
  sleep "$SETTLE"
  echo "$title: $count readers of 127.0.0.2; server RSS +$(($(rss_mib VmRSS:) - rest)) MiB, peak +$(($(rss_mib VmHWM:) - rest)) MiB (at rest $rest MiB)"
  echo "  127.0.0.3 beside them: $(ask 3 "$path")"
  sleep "$AFTER"
  echo "  $AFTER s later: server RSS +$(($(rss_mib VmRSS:) - rest)) MiB; connections closed to make room so far:" \
    "$(cat "$RUN"/log/*.log | grep -c 'to make room for one of' || true)"
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  for i in $(seq "$count"); do echo "  reader $i: $(cat "$RUN/reader.$i")"; done | sed 's/: $/: still reading/'
  sleep 3
}

part "mammogram frame 1 decoded" 8 "$(frames_of mammogram)"
part "CT, $FRAMES frames decoded" "$READERS" "$(frames_of enhanced-ct)"
