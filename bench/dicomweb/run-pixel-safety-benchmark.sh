#!/usr/bin/env bash
# What refused pictures and deflated objects leave in the server's resident memory. A server on a
# database of its own (default bounds of decoded pixels: 2 GiB, frames of 256 MiB) stores, by
# storescu as they are, an RGB picture of 2,600 x 2,600 (native) and 16,384 x 16,384 x 8 bits of
# zeros deflated (some hundred KB, 256 MiB inflated), and prints:
#   - the RGB frame rendered 40 times as PNG on a canvas of 3,200 x 3,200 (one request at a time):
#     the answers' statuses and the server's RSS before, after 20 and after 40 (its arenas kept
#     after the first ones, a leak growing on);
#   - frame 1 of the deflated object decoded (WADO-RS application/octet-stream), 8 requests at
#     once: their statuses and the server's peak RSS over its RSS before;
#   - the RGB frame rendered at its own size as PNG and as JPEG: status, bytes and MD5, to compare
#     with another build.
#
#   bench/dicomweb/run-pixel-safety-benchmark.sh [QPSQL|QMYSQL]
# SERVER_BINARY runs another build of the server (the one before a change, say); PIXELS_KIB sets
# the server's bound of decoded pixels (dicom/max_decoded_pixels_size) instead of its default.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
. bench/support/archive-on-own-database.sh
bound=()
[ -n "${PIXELS_KIB:-}" ] && bound=("INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/max_decoded_pixels_size', '$PIXELS_KIB')")
start_web_archive "$DRIVER" "${bound[@]}"
OBJECTS="$RUN/objects"
mkdir -p "$OBJECTS"
(cd bench/dicomweb && /usr/bin/python3 safety_objects.py "$OBJECTS")
dcmconv +td "$OBJECTS/flat-16384.dcm" "$OBJECTS/deflated-16384.dcm"
rm "$OBJECTS/flat-16384.dcm"
storescu -aet BENCH -aec "$AE" -xe 127.0.0.1 "$PORT" "$OBJECTS/colour-2600.dcm"
storescu -aet BENCH -aec "$AE" -xd 127.0.0.1 "$PORT" "$OBJECTS/deflated-16384.dcm"
for _ in $(seq 300); do curl -s -o /dev/null "$BASE/studies" && break; sleep 0.1; done

rss_mib() { awk -v key="$1" '$1 == key { printf "%.0f", $2 / 1024 }' "/proc/$server/status"; }
study=1.2.826.0.1.3680043.10.1.1
path_of() {  # path_of FILE SERIES: the instance's path
  local instance
  instance=$(dcmdump -q +P 0008,0018 "$OBJECTS/$1" | sed 's/.*\[\(.*\)\].*/\1/')
  echo "/studies/$study/series/$2/instances/$instance"
}
statuses() { sort | uniq -c | awk '{ printf "%s%s x %s", (NR > 1 ? ", " : ""), $1, $2 }'; }

colour=$(path_of colour-2600.dcm "$study.1")
on_canvas() { curl -s -o /dev/null -H 'Accept: image/png' -w '%{http_code}\n' "$BASE$colour/frames/1/rendered?viewport=3200,3200"; }
before=$(rss_mib VmRSS:)
first=$(for _ in $(seq 20); do on_canvas; done)
after_first=$(rss_mib VmRSS:)
answers=$( (echo "$first"; for _ in $(seq 20); do on_canvas; done) | statuses)
printf '%-48s %-24s RSS %5s MiB before, %5s after 20, %5s after 40\n' \
  "2,600^2 RGB as PNG at 3,200^2, 40 times" "$answers" "$before" "$after_first" "$(rss_mib VmRSS:)"

deflated=$(path_of deflated-16384.dcm "$study.2")
echo 5 >"/proc/$server/clear_refs"
before=$(rss_mib VmRSS:)
answers=$(for _ in $(seq 8); do
  curl -s -o /dev/null -H 'Accept: multipart/related; type="application/octet-stream"' -w '%{http_code}\n' \
    "$BASE$deflated/frames/1" &
done | statuses)
printf '%-48s %-24s RSS %5s MiB before, peak +%s MiB\n' "deflated 16,384^2 x 8, frame 1, 8 at once" "$answers" \
  "$before" "$(($(rss_mib VmHWM:) - before))"

for type in png jpeg; do
  curl -s -o "$RUN/picture" -H "Accept: image/$type" -w '%{http_code}' "$BASE$colour/frames/1/rendered" >"$RUN/status"
  printf '%-48s %s, %s B, MD5 %s\n' "2,600^2 RGB as ${type^^} at its size" "$(cat "$RUN/status")" \
    "$(stat -c %s "$RUN/picture")" "$(md5sum <"$RUN/picture" | cut -c1-32)"
done
