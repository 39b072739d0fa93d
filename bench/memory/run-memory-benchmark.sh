#!/usr/bin/env bash
# Runs message-memory-bench against this server: the store service (as run-association-benchmark.sh
# runs it, on a database server of its own), its UPS service and an HL7 host listening on ports of
# their own. Prints a table row per scenario (see MessageMemoryBenchmark.cpp; scenario names after
# the driver run only those). Everything is stopped and removed at the end.
#
#   bench/memory/run-memory-benchmark.sh [QPSQL|QMYSQL] [scenario ...]
#
# SERVER_BINARY names another build's server program to measure with this build's benchmark.
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
shift || true
BUILD=${BUILD_DIR:-build}
. bench/support/archive-on-own-database.sh
UPS_PORT=$(free_port)
HL7_PORT=$(free_port)
start_archive "$DRIVER" \
  "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/ups_service/unsecure/enabled', 'true'),
     ('dicom/ups_service/unsecure/port', '$UPS_PORT'), ('hl7/host/hostIdStringList', '1'),
     ('hl7/host/1/enabled', 'true'), ('hl7/host/1/ConnectionType', '2'), ('hl7/host/1/hostIp', '127.0.0.1'),
     ('hl7/host/1/port', '$HL7_PORT'), ('hl7/host/1/in/orm', 'true'), ('dicom/accept_unknown', 'true')"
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
TEMPORARY_FOLDER="$RUN/tmp" "$BUILD/bench/message-memory-bench" "$server" "$PORT" "$UPS_PORT" "$HL7_PORT" "$AE" "$@"
echo
echo "The server's lines about refused peers:"
grep -rh "DICOM peer\|HL7" "$RUN/log" 2>/dev/null | grep -i "WARN" | cut -c1-260 | head -40 || true
