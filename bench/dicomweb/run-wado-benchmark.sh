#!/usr/bin/env bash
# WADO-RS of this server on a database server of its own: a series of N 512x512 16-bit CT objects
# and a study of M such objects are stored first (not timed, with store-benchmark). Then it times
# the series metadata (the first request after the start, then a warm median with wrk over one
# connection), instance retrieve as stored with wrk at 1 and 8 connections cycling over the
# series' instances (MB/s), the first frame of each instance rendered as a 512x512 JPEG and as a
# PNG with wrk at 8 connections (frames/s) and the bytes of one such picture and of a thumbnail in
# either type, the thumbnails of the series' instances fetched one after another over
# one connection and the series thumbnail (ms), and a study retrieve of the M objects with curl
# (MB/s) while the server's resident memory is sampled; then the same study retrieved converted to
# another transfer syntax (CONVERT_TS, default implicit VR little endian, which keeps the size),
# with the server's peak resident memory during it beside the study's size (target: bounded by a
# few objects, whatever the study's size). Everything is stopped and removed at the end.
#
#   bench/dicomweb/run-wado-benchmark.sh [QPSQL|QMYSQL] [N, default 125] [M, default 500] [seconds, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
SERIES_OBJECTS=${2:-125}
STUDY_OBJECTS=${3:-500}
SECONDS_PER_RUN=${4:-5}
BUILD=${BUILD_DIR:-build}
. bench/support/archive-on-own-database.sh
start_web_archive "$DRIVER"
DICOM='Accept: multipart/related; type="application/dicom"'
JSON='Accept: application/dicom+json'

store() {  # store COUNT: one study with one series; prints its study and series UIDs
  "$ROOT/$BUILD/bench/store-benchmark" --port "$PORT" --aet "$AE" --calling-aet BENCH --objects "$1" \
    --associations 1 --sizes 512 >/dev/null
  sql "SELECT s.STUDY_UID, r.SERIES_UID FROM DICOM_STUDIES s JOIN DICOM_SERIES r ON r.STUDY_ID = s.ID ORDER BY s.ID DESC LIMIT 1"
}
read -r study series <<<"$(store "$SERIES_OBJECTS" | tr '\t|' '  ')"
read -r big_study _ <<<"$(store "$STUDY_OBJECTS" | tr '\t|' '  ')"
for _ in $(seq 300); do curl -s -o /dev/null "$BASE/studies" && break; sleep 0.1; done

rss_mb() { awk '/VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$server/status"; }
echo "WADO-RS on $DRIVER: series of $SERIES_OBJECTS, study of $STUDY_OBJECTS 512x512 CT objects; RSS $(rss_mb) MB"

metadata="$BASE/studies/$study/series/$series/metadata"
curl -s -o /dev/null -H "$JSON" -w 'series metadata, first request: %{time_total} s, %{size_download} bytes\n' "$metadata"
wrk -t1 -c1 -d"${SECONDS_PER_RUN}s" --latency -H "$JSON" "$metadata" \
  | awk '$1 == "50%" { median = $2 } $1 == "99%" { p99 = $2 } END { print "series metadata, warm: median " median ", p99 " p99 }'

# One request per instance of the series, in turn.
paths=$(sql "SELECT o.SOP_INSTANCE_UID FROM DICOM_OBJECTS o JOIN DICOM_SERIES r ON r.ID = o.SERIES_ID WHERE r.SERIES_UID = '$series'" \
  | awk -v p="/studies/$study/series/$series/instances/" '{ printf "%s\"%s%s\"", (NR > 1 ? "," : ""), p, $1 }')
cat >"$RUN/instances.lua" <<LUA
local paths = {$paths}
local next = 0
wrk.headers["Accept"] = 'multipart/related; type="application/dicom"'
request = function()
  next = next % #paths + 1
  return wrk.format("GET", paths[next])
end
LUA
for clients in 1 8; do
  wrk -t"$clients" -c"$clients" -d"${SECONDS_PER_RUN}s" -s "$RUN/instances.lua" "$BASE" \
    | awk -v c="$clients" '/^Requests\/sec/ { rps = $2 } /^Transfer\/sec/ { t = $2 }
        END { printf "instance retrieve, %d clients: %s requests/s, %s/s\n", c, rps, t }'
done

# The same cycle, each request rendering the instance's frame 1 at full size.
cat >"$RUN/rendered.lua" <<LUA
local paths = {$paths}
local next = 0
wrk.headers["Accept"] = "image/jpeg"
request = function()
  next = next % #paths + 1
  return wrk.format("GET", paths[next] .. "/frames/1/rendered?viewport=512,512")
end
LUA
wrk -t8 -c8 -d"${SECONDS_PER_RUN}s" -s "$RUN/rendered.lua" "$BASE" \
  | awk '/^Requests\/sec/ { printf "rendered 512x512 frame as JPEG, 8 clients: %s frames/s\n", $2 }'
# The same as PNG, and the size of one such picture and of a PNG thumbnail beside the JPEG ones.
sed 's|image/jpeg|image/png|' "$RUN/rendered.lua" >"$RUN/rendered-png.lua"
wrk -t8 -c8 -d"${SECONDS_PER_RUN}s" -s "$RUN/rendered-png.lua" "$BASE" \
  | awk '/^Requests\/sec/ { printf "rendered 512x512 frame as PNG, 8 clients: %s frames/s\n", $2 }'
first=$(sql "SELECT o.SOP_INSTANCE_UID FROM DICOM_OBJECTS o JOIN DICOM_SERIES r ON r.ID = o.SERIES_ID WHERE r.SERIES_UID = '$series' LIMIT 1")
for type in jpeg png; do
  curl -s -o /dev/null -H "Accept: image/$type" -w "one rendered 512x512 $type: %{size_download} bytes\n" \
    "$BASE/studies/$study/series/$series/instances/$first/frames/1/rendered?viewport=512,512"
  curl -s -o /dev/null -H "Accept: image/$type" -w "one 150x150 $type thumbnail: %{size_download} bytes\n" \
    "$BASE/studies/$study/series/$series/instances/$first/thumbnail"
done

# One curl for all thumbnails, so that they share one connection.
thumbnails=$(sql "SELECT o.SOP_INSTANCE_UID FROM DICOM_OBJECTS o JOIN DICOM_SERIES r ON r.ID = o.SERIES_ID WHERE r.SERIES_UID = '$series'" \
  | awk -v p="$BASE/studies/$study/series/$series/instances/" '{ printf "-o /dev/null %s%s/thumbnail ", p, $1 }')
start=$(date +%s%N)
# shellcheck disable=SC2086
curl -s -H 'Accept: image/jpeg' $thumbnails
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "thumbnails of the $SERIES_OBJECTS instances of the series: $elapsed_ms ms ($(( elapsed_ms / SERIES_OBJECTS )) ms each)"
curl -s -o /dev/null -H 'Accept: image/jpeg' -w 'series thumbnail: %{time_total} s\n' "$BASE/studies/$study/series/$series/thumbnail"

# retrieve_study ACCEPT OUT: fetches the big study with curl while sampling the server's resident
# memory; sets before and peak (MB).
retrieve_study() {
  peak=$(rss_mb)
  before=$peak
  curl -s -o /dev/null -H "$1" -w '%{size_download} %{time_total}\n' "$BASE/studies/$big_study" >"$2" &
  local fetch=$!
  while kill -0 "$fetch" 2>/dev/null; do
    now=$(rss_mb); [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.05
  done
  wait "$fetch"
}
retrieve_study "$DICOM" "$RUN/study.out"
read -r bytes seconds <"$RUN/study.out"
/usr/bin/python3 -c "import sys; b, s = int(sys.argv[1]), float(sys.argv[2]); print(f'study retrieve, $STUDY_OBJECTS objects: {b / 1e6:.0f} MB in {s:.2f} s, {b / s / 1e6:.0f} MB/s')" "$bytes" "$seconds"
echo "server RSS: $before MB before the study retrieve, at most $peak MB during it"

CONVERT_TS=${CONVERT_TS:-1.2.840.10008.1.2}
retrieve_study "$DICOM; transfer-syntax=$CONVERT_TS" "$RUN/converted.out"
read -r converted_bytes converted_seconds <"$RUN/converted.out"
/usr/bin/python3 -c "import sys; b, s, c = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]); print(f'converted study retrieve ($CONVERT_TS), $STUDY_OBJECTS objects: study {b / 1e6:.0f} MB, sent {c / 1e6:.0f} MB in {s:.2f} s')" \
  "$bytes" "$converted_seconds" "$converted_bytes"
echo "server RSS during the converted retrieve: $before MB before, at most $peak MB (+$((peak - before)) MB for a $((bytes / 1000000)) MB study; target: a few objects, $((bytes / STUDY_OBJECTS / 1000)) kB each)"
