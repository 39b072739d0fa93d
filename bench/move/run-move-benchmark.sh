#!/usr/bin/env bash
# C-MOVE throughput of this server next to its limit: a study of N CT objects (512x512 and 64x64,
# 16-bit) is stored into the server (not timed), then moved with movescu to a storescp, and the
# same stored files are sent by storescu alone to the same storescp, in turns, ROUNDS times (3 by
# default): the medians of both and their ratio are set beside the target of 90 %. Both DCMTK peers
# run with TCP_NODELAY=1; storescp writes into a folder of its own that is emptied between runs.
# Without a driver both databases run, one after the other. PERF_DATA=<file> records a profile of
# the server (perf record -g) during the moves. GET=1 also times a study-level getscu of the same
# study in each round (the objects come back on the requesting association, nothing to convert) and
# prints its median and the median of the server's CPU time for it (user and system, which barely
# moves with the machine's other load); SIZES="512" limits the run to the large objects.
#
#   bench/move/run-move-benchmark.sh [QPSQL|QMYSQL] [N]
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/support/archive-on-own-database.sh
on_each_database "$0" "$@"
ROOT=$(pwd)
DRIVER=$1
COUNT=${2:-500}
ROUNDS=${ROUNDS:-3}
TARGET=90
BUILD=${BUILD_DIR:-build}
DEST_PORT=$(free_port)
start_archive "$DRIVER" \
  "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('DEST', 'benchmark destination', '127.0.0.1', $DEST_PORT, 0, 1)"
export TCP_NODELAY=1
mkdir -p "$RUN/received" "$RUN/got"
storescp -aet DEST -od "$RUN/received" "$DEST_PORT" >"$RUN/storescp.out" 2>&1 &
destination=$!
trap 'kill -TERM $destination 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do echoscu -aet BENCH -aec DEST 127.0.0.1 "$DEST_PORT" >/dev/null 2>&1 && break; sleep 0.05; done

now() { /usr/bin/python3 -c 'import time; print(time.time())'; }
# User and system CPU time the server process has spent, in seconds: unlike the wall time it barely
# moves with the machine's other load.
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$server/stat"; }
seconds_since() { /usr/bin/python3 -c "import time,sys; print(f'{time.time() - float(sys.argv[1]):.3f}')" "$1"; }
rate() {  # label seconds files bytes
  /usr/bin/python3 -c "import sys; l,s,n,b=sys.argv[1],float(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4]); print(f'{l:<18} N={n}  {s:.2f} s  {n/s:.0f} objects/s  {b/s/1e6:.0f} MB/s')" "$@"
}
# label target count bytes "move seconds ..." "limit seconds ..."
summary() {
  /usr/bin/python3 - "$@" <<'PY'
import statistics, sys
label, target, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
move = statistics.median(map(float, sys.argv[5].split()))
limit = statistics.median(map(float, sys.argv[6].split()))
share = limit / move * 100
verdict = "met" if share >= target else "not met"
print(f"{label:<9} C-MOVE {count/move:.0f} obj/s ({size/move/1e6:.0f} MB/s) | storescu limit {count/limit:.0f} obj/s "
      f"({size/limit/1e6:.0f} MB/s) | ratio {share:.0f} % (target >= {target} %: {verdict})")
PY
}

if [ -n "${PERF_DATA:-}" ]; then
  perf record -g -o "$PERF_DATA" -p "$server" >/dev/null 2>&1 &
  profiler=$!
  trap 'kill -INT $profiler 2>/dev/null || true; wait $profiler 2>/dev/null || true; kill -TERM $destination 2>/dev/null || true; cleanup' EXIT
fi

echo "Server: marvessa-dicom-server on $DRIVER; peers with TCP_NODELAY=1; $ROUNDS rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
results=()
for size in ${SIZES:-512 64}; do
  "$ROOT/$BUILD/bench/store-benchmark" --port "$PORT" --aet "$AE" --calling-aet BENCH --objects "$COUNT" \
    --associations 1 --sizes "$size" >/dev/null
  study=$(sql "SELECT STUDY_UID FROM DICOM_STUDIES ORDER BY ID DESC LIMIT 1")
  folder=$(find "$RUN/storage" -type d -name "$study")
  bytes=$(find "$folder" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
  moves=() limits=() gets=() cpus=()
  for round in $(seq "$ROUNDS"); do
    rm -f "$RUN/received"/*
    start=$(now)
    movescu -S -aet BENCH -aec "$AE" -aem DEST -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" \
      127.0.0.1 "$PORT" >"$RUN/movescu.out" 2>&1
    moved=$(seconds_since "$start")
    received=$(ls "$RUN/received" | wc -l)
    [ "$received" -eq "$COUNT" ] || { echo "the move delivered $received of $COUNT objects" >&2; exit 1; }
    rate "${size}x${size} C-MOVE #$round" "$moved" "$received" "$bytes"

    rm -f "$RUN/received"/*
    start=$(now)
    storescu -aet BENCH -aec DEST +sd 127.0.0.1 "$DEST_PORT" "$folder" >"$RUN/storescu.out" 2>&1
    limit=$(seconds_since "$start")
    rate "${size}x${size} storescu #$round" "$limit" "$(ls "$RUN/received" | wc -l)" "$bytes"
    moves+=("$moved") limits+=("$limit")

    if [ -n "${GET:-}" ]; then
      rm -f "$RUN/got"/*
      cpu_before=$(server_cpu)
      start=$(now)
      getscu -S -aet BENCH -aec "$AE" -od "$RUN/got" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" \
        127.0.0.1 "$PORT" >"$RUN/getscu.out" 2>&1 || { tail -5 "$RUN/getscu.out" >&2; exit 1; }
      got=$(seconds_since "$start")
      cpus+=("$(/usr/bin/python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$cpu_before" "$(server_cpu)")")
      [ "$(ls "$RUN/got" | wc -l)" -eq "$COUNT" ] || { echo "the get delivered $(ls "$RUN/got" | wc -l) of $COUNT objects" >&2; exit 1; }
      rate "${size}x${size} C-GET #$round" "$got" "$COUNT" "$bytes"
      gets+=("$got")
    fi
  done
  results+=("$(summary "${size}x${size}" "$TARGET" "$COUNT" "$bytes" "${moves[*]}" "${limits[*]}")")
  if [ -n "${GET:-}" ]; then
    results+=("$(/usr/bin/python3 -c "import statistics,sys; s=statistics.median(map(float, sys.argv[2].split())); c=statistics.median(map(float, sys.argv[4].split())); print(f'{sys.argv[1]:<9} C-GET  median {s:.3f} s ({int(sys.argv[3])/s:.0f} obj/s), server CPU {c:.3f} s')" "${size}x${size}" "${gets[*]}" "$COUNT" "${cpus[*]}")")
  fi
done
echo "Medians on $DRIVER, N=$COUNT:"
printf '%s\n' "${results[@]}"
