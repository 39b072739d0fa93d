#!/usr/bin/env bash
# The server's peak resident memory on each route that decodes pixels, for real large objects and
# for objects of a few bytes that announce far more. A server on a database of its own stores, by
# storescu as they are:
#   - a digital mammogram of 5,120 x 4,096 x 16 bits (40 MiB decoded), JPEG-LS lossless;
#   - an enhanced CT of N frames (default 2,000) of 512 x 512 x 16 bits (1 GiB decoded), JPEG-LS
#     lossless;
#   - the rows: a real 8 x 8 JPEG baseline frame under Rows = Columns = 46,340 (1 sample) and under
#     65,535 x 65,535 (3 samples), an 8 x 8 RLE frame under 65,535 x 65,535 x 3, and 8 x 8 x 16 bits
#     of native pixel data under 4,096 x 4,096.
# For each object and route it resets the server's peak (/proc/PID/clear_refs) and prints the
# answer's status, size and time and the peak over the resident memory before the request: the
# rendered frame 1 (JPEG, full size), the series thumbnail, frame 1 decoded (WADO-RS
# application/octet-stream), the instance in explicit VR little endian (WADO-RS retrieve) and a
# C-GET by getscu accepting uncompressed syntaxes only. Everything is stopped and removed at the end.
#
#   bench/dicomweb/run-pixel-memory-benchmark.sh [QPSQL|QMYSQL] [N, default 2000]
# SERVER_BINARY runs another build of the server (the one before a change, say); ROWS=0 leaves the
# rows out (a server that doesn't bound decoded pixels holds gigabytes for each).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
FRAMES=${2:-2000}
. bench/support/archive-on-own-database.sh
start_web_archive "$DRIVER"
OBJECTS="$RUN/objects"
mkdir -p "$OBJECTS"

/usr/bin/python3 bench/dicomweb/pixel_objects.py "$OBJECTS" "$FRAMES"
cd "$OBJECTS"
dcmcjpls +el mammogram.dcm mammogram-jls.dcm
dcmcjpls +el enhanced-ct.dcm enhanced-ct-jls.dcm
row() {  # row NAME SOURCE ROWS COLUMNS COMPRESSOR [OPTIONS]: a small frame under other Rows and Columns
  local name=$1 source=$2 rows=$3 columns=$4 tool=$5
  shift 5
  "$tool" "$@" "$source" "$name.dcm"
  dcmodify -nb -gse -gin -m "Rows=$rows" -m "Columns=$columns" "$name.dcm"
}
if [ "${ROWS:-1}" != 0 ]; then
  row jpeg-46340 small-grey.dcm 46340 46340 dcmcjpeg +eb
  row jpeg-65535-rgb small-rgb.dcm 65535 65535 dcmcjpeg +eb
  row rle-65535-rgb small-rgb.dcm 65535 65535 dcmcrle
  cp short-native.dcm native-4096.dcm
fi
rm mammogram.dcm enhanced-ct.dcm small-grey.dcm small-rgb.dcm short-native.dcm
cd "$ROOT"
send() {  # send FILE PROPOSAL: stored as it is
  storescu -aet BENCH -aec "$AE" "$2" 127.0.0.1 "$PORT" "$OBJECTS/$1"
}
send mammogram-jls.dcm -xt
send enhanced-ct-jls.dcm -xt
if [ "${ROWS:-1}" != 0 ]; then
  send jpeg-46340.dcm -xy
  send jpeg-65535-rgb.dcm -xy
  send rle-65535-rgb.dcm -xr
  send native-4096.dcm -xe
fi
for _ in $(seq 300); do curl -s -o /dev/null "$BASE/studies" && break; sleep 0.1; done

rss_mib() { awk -v key="$1" '$1 == key { printf "%.0f", $2 / 1024 }' "/proc/$server/status"; }
measure() {  # measure OBJECT ROUTE COMMAND...: the command's result and the server's peak over its RSS before
  local object=$1 route=$2 before result
  shift 2
  echo 5 >"/proc/$server/clear_refs"
  before=$(rss_mib VmRSS:)
  result=$("$@")
  printf '%-16s %-34s %-40s RSS %5s MiB, peak +%s MiB\n' "$object" "$route" "$result" "$before" \
    "$(($(rss_mib VmHWM:) - before))"
}
http() {  # http PATH ACCEPT
  curl -s -o /dev/null -H "Accept: $2" -w '%{http_code}, %{size_download} B, %{time_total} s' "$BASE$1"
}
cget() {  # cget SOP_INSTANCE_UID: sub-operations completed and failed
  local out
  out=$(mktemp -d "$RUN/get.XXXXXX")
  getscu -v -S -aet BENCH -aec "$AE" -od "$out" -k QueryRetrieveLevel=IMAGE -k "StudyInstanceUID=$study" \
    -k "SeriesInstanceUID=$2" -k "SOPInstanceUID=$1" 127.0.0.1 "$PORT" 2>&1 \
    | awk '/Completed Suboperations/ { c = $NF } /Failed Suboperations/ { f = $NF } END { printf "C-GET: %s completed, %s failed", c, f }'
  printf ', %s B' "$(du -sb "$out" | cut -f1)"
  rm -rf "$out"
}

echo "Pixel memory on $DRIVER: server RSS at rest $(rss_mib VmRSS:) MiB"
for file in "$OBJECTS"/*.dcm; do
  name=$(basename "$file" .dcm)
  read -r study series instance <<<"$(dcmdump -q +P 0020,000d +P 0020,000e +P 0008,0018 "$file" \
    | sed 's/.*\[\(.*\)\].*/\1/' | tr '\n' ' ')"
  path="/studies/$study/series/$series/instances/$instance"
  measure "$name" "rendered frame 1" http "$path/frames/1/rendered" image/jpeg
  measure "$name" "series thumbnail" http "/studies/$study/series/$series/thumbnail" image/jpeg
  measure "$name" "frame 1 decoded" http "$path/frames/1" 'multipart/related; type="application/octet-stream"'
  measure "$name" "instance in explicit little endian" http "$path" \
    'multipart/related; type="application/dicom"; transfer-syntax=1.2.840.10008.1.2.1'
  measure "$name" "C-GET, uncompressed only" cget "$instance" "$series"
done
