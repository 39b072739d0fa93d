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
#      (4 GiB) holds at once;
#   3. on the server started again (the memory earlier parts freed stays with a process), eight
#      clients of 127.0.0.2 read the CT at 1 MB/s (4,000 MiB of the room's 4,096 at 1,000 frames);
#      once their answers are formed, a flood of FLOOD clients (default 30) of the same address asks
#      the mammogram's frame, reading at 256 KB/s: two answers fit, the others find no room.
# Once the readers have settled (SETTLE seconds, default 45) it prints the server's resident memory
# over its memory at rest (now and at its peak), then the answer to the same request of a client of
# 127.0.0.3 reading at once (status, bytes, seconds), AFTER seconds later (default 35) the memory
# again and how many connections were closed to make room so far (a closed reader still reads what
# the kernel's buffers hold before it sees the end), then the readers' outcomes (status and bytes
# read for one whose answer ended, closed or refused; "still reading" for one stopped). For the
# flood it prints the memory with the room full, then FLOOD_SETTLE seconds (default 15) into the
# flood the memory (now and its peak since the flood began), then, 40 s into the flood, how its
# requests ended (status: count, slowest seconds; still reading) and the CT readers' outcomes. PARTS
# ("readers flood") chooses parts 1-2, part 3 or both. Everything is stopped and removed at the end.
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
FLOOD=${FLOOD:-30}
FLOOD_SETTLE=${FLOOD_SETTLE:-15}
PARTS=${PARTS:-readers flood}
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

readers() {  # readers COUNT PATH NAME [RATE]: reading at RATE (256k), one a second, into $RUN/NAME.i; pids in `pids`
  local i
  for i in $(seq "$1"); do
    curl_frames 2 "$2" --limit-rate "${4:-256k}" >"$RUN/$3.$i" &
    pids+=($!)
    sleep 1
  done
}
part() {  # part TITLE READERS PATH
  local title=$1 count=$2 path=$3 rest i
  rest=$(rss_mib VmRSS:)
  echo 5 >"/proc/$server/clear_refs"
  pids=()
  readers "$count" "$path" reader
  sleep "$SETTLE"
  echo "$title: $count readers of 127.0.0.2; server RSS +$(($(rss_mib VmRSS:) - rest)) MiB, peak +$(($(rss_mib VmHWM:) - rest)) MiB (at rest $rest MiB)"
  echo "  127.0.0.3 beside them: $(ask 3 "$path")"
  sleep "$AFTER"
  echo "  $AFTER s later: server RSS +$(($(rss_mib VmRSS:) - rest)) MiB; connections closed to make room so far:" \
    "$(cat "$RUN"/log/*.log | grep -c 'to make room for one of\|gives way to' || true)"
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  for i in $(seq "$count"); do echo "  reader $i: $(cat "$RUN/reader.$i")"; done | sed 's/: $/: still reading/'
  sleep 3
}
flood() {  # flood CT MAMMOGRAM: on a server started again, the room filled, then the flood
  local ct=$1 mammogram=$2 rest full flooding=() i reading=0
  # Memory the earlier parts freed stays with the process: a fresh one shows what the flood holds.
  kill -TERM "$server"
  wait "$server" 2>/dev/null || true
  start_server
  for _ in $(seq 300); do curl -s -o /dev/null "$BASE/studies" && break; sleep 0.1; done
  rest=$(rss_mib VmRSS:)
  pids=()
  # Read at 1 MB/s, they take some of the kernel's buffers within each answer time-out.
  readers 8 "$ct" fill-ct 1m
  for _ in $(seq 60); do [ $(($(rss_mib VmRSS:) - rest)) -ge 3900 ] && break; sleep 1; done
  full=$(rss_mib VmRSS:)
  echo 5 >"/proc/$server/clear_refs"
  for i in $(seq "$FLOOD"); do
    ask 2 "$mammogram" --limit-rate 256k >"$RUN/flood.$i" &
    flooding+=($!)
  done
  sleep "$FLOOD_SETTLE"
  echo "flood of $FLOOD clients of 127.0.0.2 asking the mammogram's frame 1 beside 8 readers of the CT:" \
    "server RSS with the CT's answers +$((full - rest)) MiB; $FLOOD_SETTLE s into the flood" \
    "+$(($(rss_mib VmRSS:) - rest)) MiB, peak since it began +$(($(rss_mib VmHWM:) - rest)) MiB (at rest $rest MiB)"
  sleep $((40 - FLOOD_SETTLE))
  kill "${flooding[@]}" "${pids[@]}" 2>/dev/null || true
  wait "${flooding[@]}" "${pids[@]}" 2>/dev/null || true
  for i in "$RUN"/flood.*; do [ -s "$i" ] || reading=$((reading + 1)); done
  echo "  40 s into the flood (status: count, slowest s): $(awk -F', ' '
    { n[$1]++; s = $3 + 0; if (s > slowest[$1]) slowest[$1] = s }
    END { for (k in n) printf "%s: %d, %.1f s; ", k, n[k], slowest[k] }' "$RUN"/flood.*)still reading: $reading"
  for i in "$RUN"/fill-*; do echo "  ${i##*/}: $(cat "$i")"; done | sed 's/: $/: still reading/'
}

if [[ " $PARTS " == *" readers "* ]]; then
  part "mammogram frame 1 decoded" 8 "$(frames_of mammogram)"
  part "CT, $FRAMES frames decoded" "$READERS" "$(frames_of enhanced-ct)"
fi
[[ " $PARTS " != *" flood "* ]] || flood "$(frames_of enhanced-ct)" "$(frames_of mammogram)"
