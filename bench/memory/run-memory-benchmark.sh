#!/usr/bin/env bash
# Runs message-memory-bench against this server: the store service (as run-association-benchmark.sh
# runs it, on a database server of its own), its UPS service and an HL7 host listening on ports of
# their own. Prints a table row per scenario (see MessageMemoryBenchmark.cpp; scenario names after
# the driver run only those). Everything is stopped and removed at the end.
#
#   bench/memory/run-memory-benchmark.sh [QPSQL|QMYSQL] [scenario ...]
#
# SERVER_BINARY names another build's server program to measure with this build's benchmark.
#
# The pixel scenarios (beside-slow-conversion-reader, beside-unread-decoded-copies; all when none is
# named) first store a multi-frame JPEG-LS CT of FRAMES (default 1,000) frames of 512 x 512 x 16
# bits (500 MiB decoded) and a JPEG-LS mammogram of 5,120 x 4,096 x 16 bits (40 MiB decoded), made
# by bench/dicomweb/pixel_objects.py and dcmcjpls. The server's decoded pixels are bound at PIXEL_MIB
# (default 1,050 MiB: the CT converted whole into RLE is granted 1,000 MiB on builds that convert it
# whole, the mammogram's frame 80-145 MiB). FOLDER_MIB mounts a tmpfs of that many MiB as the server's
# temporary folder, so that what peers hold there meets its disk's bound within minutes.
#
# retrieval-footprint (alone; FRAMES=2040 makes the CT 1,020 MiB decoded) retrieves the CT converted
# into explicit VR little endian, by getscu (its default, uncompressed) and by WADO-RS (curl), and
# prints for each the time, the server's resident memory before / at its peak / after, and the most
# the temporary folder held (bench/memory/retrieval_footprint.py samples both every 50 ms).
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
shift || true
BUILD=${BUILD_DIR:-build}
FRAMES=${FRAMES:-1000}
. bench/support/archive-on-own-database.sh
pixels=
if [ $# -eq 0 ] || printf '%s\n' "$@" | grep -qx 'beside-slow-conversion-reader\|beside-unread-decoded-copies\|retrieval-footprint'; then
  pixels=1
fi
UPS_PORT=$(free_port)
HL7_PORT=$(free_port)
export WEB_PORT
WEB_PORT=$(free_port)
start_archive "$DRIVER" \
  "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/ups_service/unsecure/enabled', 'true'),
     ('dicom/ups_service/unsecure/port', '$UPS_PORT'), ('hl7/host/hostIdStringList', '1'),
     ('hl7/host/1/enabled', 'true'), ('hl7/host/1/ConnectionType', '2'), ('hl7/host/1/hostIp', '127.0.0.1'),
     ('hl7/host/1/port', '$HL7_PORT'), ('hl7/host/1/in/orm', 'true'), ('dicom/accept_unknown', 'true'),
     ('wado/study_web_service/enabled', 'true'), ('wado/study_web_service/port', '$WEB_PORT'),
     ('dicom/max_decoded_pixels_size', '$((${PIXEL_MIB:-1050} * 1024))')" \
  "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('WEB', 'benchmark', '127.0.0.1', 0, 3, 2)"
if [ -n "${FOLDER_MIB:-}" ]; then
  # The server again, its temporary folder a tmpfs now.
  kill -TERM "$server"
  wait "$server" || true
  mount -t tmpfs -o "size=${FOLDER_MIB}m" tmpfs "$RUN/tmp"
  # At the end the server goes first, then the tmpfs, then the rest as bench-database.sh removes it.
  unmount_then_clean() {
    [ -z "$server" ] || { kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
    server=
    umount "$RUN/tmp" || true
    cleanup
  }
  trap unmount_then_clean EXIT
  start_server
fi
# The UPS and HL7 listeners start beside the store service.
for _ in $(seq 100); do
  ss -Htln "( sport = :$UPS_PORT or sport = :$HL7_PORT )" | grep -q . && break
  sleep 0.1
done
sleep 1
# Studies for the C-FIND readers to be answered (their answers echo what they sent).
if [ "$DRIVER" = QPSQL ]; then
  sql "INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, PATIENT_NAME, STUDY_UID, STUDY_DATE, STUDY_TIME,
         STUDY_DATE_CANONICAL, STUDY_TIME_CANONICAL) SELECT 1, 'ECHO', 'ECHO', CONCAT('2.25.94.', n), '20240105',
         '101500', '20240105', '101500' FROM generate_series(1, 645) AS n"
  sql "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_NUMBER, SERIES_MODALITY)
         SELECT ID, CONCAT(STUDY_UID, '.1'), 1, 'CT' FROM DICOM_STUDIES WHERE PID = 'ECHO'"
fi
# The pixel scenarios' objects, stored as they are; the program finds them by their UIDs.
uids_of() {
  dcmdump -q +P 0020,000d +P 0020,000e +P 0008,0018 "$1" | sed 's/.*\[\(.*\)\].*/\1/' | tr '\n' ' '
}
if [ -n "$pixels" ]; then
  objects="$RUN/objects"
  mkdir -p "$objects"
  /usr/bin/python3 bench/dicomweb/pixel_objects.py "$objects" "$FRAMES"
  for name in enhanced-ct mammogram; do
    dcmcjpls +el "$objects/$name.dcm" "$objects/$name-jls.dcm"
    rm "$objects/$name.dcm"
    storescu -aet BENCH -aec "$AE" -xt 127.0.0.1 "$PORT" "$objects/$name-jls.dcm"
  done
  CT_OBJECT=$(uids_of "$objects/enhanced-ct-jls.dcm")
  MAMMOGRAM_OBJECT=$(uids_of "$objects/mammogram-jls.dcm")
  export CT_OBJECT MAMMOGRAM_OBJECT
  rm -rf "$objects"
fi
if [ "${1:-}" = retrieval-footprint ]; then
  study=${CT_OBJECT%% *}
  instance=${CT_OBJECT##* }
  mkdir -p "$RUN/got"
  /usr/bin/python3 bench/memory/retrieval_footprint.py "C-GET (getscu, explicit LE)" "$server" "$RUN/tmp" -- \
    getscu -S -aet BENCH -aec "$AE" -od "$RUN/got" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" 127.0.0.1 "$PORT"
  rm -rf "$RUN/got"
  /usr/bin/python3 bench/memory/retrieval_footprint.py "WADO-RS (curl, explicit LE)" "$server" "$RUN/tmp" -- \
    curl -sf -o /dev/null -H 'Accept: multipart/related; type="application/dicom"; transfer-syntax=1.2.840.10008.1.2.1' \
    "http://127.0.0.1:$WEB_PORT/studies/$study"
  exit 0
fi
TEMPORARY_FOLDER="$RUN/tmp" "$BUILD/bench/message-memory-bench" "$server" "$PORT" "$UPS_PORT" "$HL7_PORT" "$AE" "$@"
echo
echo "The server's lines about refused peers:"
grep -rh "DICOM peer\|HL7" "$RUN/log" 2>/dev/null | grep -i "WARN" | cut -c1-260 | head -40 || true
