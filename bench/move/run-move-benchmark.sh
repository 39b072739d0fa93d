#!/usr/bin/env bash
# C-MOVE throughput of this server next to its limit: a study of N CT objects (512x512 and 64x64,
# 16-bit) is stored into the server (not timed), then moved with movescu to a storescp, and the
# same stored files are sent by storescu alone to the same storescp. Both DCMTK peers run with
# TCP_NODELAY=1; storescp writes into a folder of its own that is emptied between runs.
#
#   bench/move/run-move-benchmark.sh [QPSQL|QMYSQL] [N]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
COUNT=${2:-500}
BUILD=${BUILD_DIR:-build}
. bench/support/archive-on-own-database.sh
DEST_PORT=$(free_port)
start_archive "$DRIVER" \
  "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('DEST', 'benchmark destination', '127.0.0.1', $DEST_PORT, 0, 1)"
export TCP_NODELAY=1
mkdir -p "$RUN/received"
storescp -aet DEST -od "$RUN/received" "$DEST_PORT" >"$RUN/storescp.out" 2>&1 &
destination=$!
trap 'kill -TERM $destination 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do echoscu -aet BENCH -aec DEST 127.0.0.1 "$DEST_PORT" >/dev/null 2>&1 && break; sleep 0.05; done

seconds_since() { /usr/bin/python3 -c "import time,sys; print(f'{time.time() - float(sys.argv[1]):.3f}')" "$1"; }
now() { /usr/bin/python3 -c 'import time; print(time.time())'; }
rate() {  # label seconds files bytes
  /usr/bin/python3 -c "import sys; l,s,n,b=sys.argv[1],float(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4]); print(f'{l:<9} N={n}  {s:.2f} s  {n/s:.0f} objects/s  {b/s/1e6:.0f} MB/s')" "$@"
}

echo "Server: marvessa-dicom-server on $DRIVER; peers with TCP_NODELAY=1"
for size in 512 64; do
  "$ROOT/$BUILD/bench/store-benchmark" --port "$PORT" --aet "$AE" --calling-aet BENCH --objects "$COUNT" \
    --associations 1 --sizes "$size" >/dev/null
  study=$(sql "SELECT STUDY_UID FROM DICOM_STUDIES ORDER BY ID DESC LIMIT 1")
  folder=$(find "$RUN/storage" -type d -name "$study")
  bytes=$(find "$folder" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')

  rm -f "$RUN/received"/*
  start=$(now)
  movescu -S -aet BENCH -aec "$AE" -aem DEST -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" \
    127.0.0.1 "$PORT" >"$RUN/movescu.out" 2>&1
  moved=$(seconds_since "$start")
  received=$(ls "$RUN/received" | wc -l)
  rate "${size}x${size} C-MOVE" "$moved" "$received" "$bytes"

  rm -f "$RUN/received"/*
  start=$(now)
  storescu -aet BENCH -aec DEST +sd 127.0.0.1 "$DEST_PORT" "$folder" >"$RUN/storescu.out" 2>&1
  limit=$(seconds_since "$start")
  rate "${size}x${size} storescu" "$limit" "$(ls "$RUN/received" | wc -l)" "$bytes"
  /usr/bin/python3 -c "import sys; print(f'ratio {float(sys.argv[2])/float(sys.argv[1])*100:.0f} % of the limit')" "$moved" "$limit"
done
