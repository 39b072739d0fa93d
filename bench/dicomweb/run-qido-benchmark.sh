#!/usr/bin/env bash
# Times QIDO-RS searches of this server over an index of N objects (100 a study: 4 series of 25),
# filled directly in a database server of its own: studies by Patient ID (one match), by Patient
# Name wildcard (100 matches), by Study Date range (a month of two years) and the series of one
# study. Each search runs for a few seconds over one keep-alive connection with wrk; the median and
# the 99th percentile latency are printed beside the search's target, then one search of every
# study with all its fields and the server's peak memory (VmHWM) before and after it. With
# PERF_DATA=file the server is sampled by perf during the searches. Everything is stopped and
# removed at the end.
#
#   bench/dicomweb/run-qido-benchmark.sh [QPSQL|QMYSQL] [objects, default 10000] [seconds per search]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
OBJECTS=${2:-10000}
SECONDS_PER_SEARCH=${3:-5}
BUILD=${BUILD_DIR:-build}
STUDIES=$((OBJECTS / 100))

. bench/bench-database.sh
if [ "$DRIVER" = QPSQL ]; then
  numbers() { echo "generate_series(1, $1) AS g(n)"; }
  text() { echo "CAST($1 AS TEXT)"; }
else
  numbers() { echo "(SELECT seq AS n FROM seq_1_to_$1) AS g"; }
  text() { echo "CAST($1 AS CHAR)"; }
fi

# Patients DOE^1 to DOE^100 and ROE^... after them; study dates over 2023 and 2024.
echo "Filling the index: $OBJECTS objects in $STUDIES studies"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$RUN/storage', 1, 1000)"
sql "INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, PATIENT_NAME, STUDY_UID, STUDY_DATE, STUDY_TIME)
  SELECT 1, CONCAT('PID', $(text n)), CONCAT(CASE WHEN n <= 100 THEN 'DOE^' ELSE 'ROE^' END, $(text n)),
    CONCAT('1.2.826.0.1.3680043.2.1125.9.', $(text n)),
    CONCAT(CASE WHEN n % 2 = 0 THEN '2023' ELSE '2024' END, CASE WHEN n % 12 < 9 THEN '0' ELSE '' END,
      $(text "n % 12 + 1"), '15'), '101500'
  FROM $(numbers "$STUDIES")"
# The date and time as the server's date and time ranges compare them (already canonical here).
sql "UPDATE DICOM_STUDIES SET STUDY_DATE_CANONICAL = STUDY_DATE, STUDY_TIME_CANONICAL = STUDY_TIME"
sql "INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_NUMBER, SERIES_MODALITY)
  SELECT s.ID, CONCAT(s.STUDY_UID, '.', $(text n)), n, 'CT' FROM DICOM_STUDIES s, $(numbers 4)"
sql "INSERT INTO SERIES_STATUSES (SERIES_ID) SELECT ID FROM DICOM_SERIES"
sql "INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, OBJECT_NUMBER, STORAGE_DEVICE_ID,
    DCM_ROWS, DCM_COLUMNS, BITS_ALLOCATED, NUMBER_OF_FRAMES)
  SELECT ser.ID, CONCAT(ser.SERIES_UID, '.', $(text n)), '1.2.840.10008.5.1.4.1.1.2', $(text n),
    (SELECT MIN(ID) FROM DICOM_STORAGE_DEVICES), 512, 512, 16, 1
  FROM DICOM_SERIES ser, $(numbers 25)"
[ "$DRIVER" = QPSQL ] && analyze=ANALYZE || analyze="ANALYZE TABLE"
sql "$analyze DICOM_STUDIES, DICOM_SERIES, DICOM_OBJECTS" >/dev/null

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$RUN/tmp" "$RUN/log"
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('wado/study_web_service/enabled', 'true'),
  ('wado/study_web_service/port', '$PORT'), ('dicom/temporary_folder', '$RUN/tmp'),
  ('LoggingsSettings/dir-path', '$RUN/log'), ('LoggingsSettings/log-level', 'WARN')"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE)
  VALUES ('BENCH', 'benchmark', '127.0.0.1', 0, 1, 2)"

TMPDIR="$RUN" QT_QPA_PLATFORM=offscreen "$ROOT/$BUILD/src/marvessa-dicom-server" >"$RUN/server.out" 2>&1 &
server=$!
BASE="http://127.0.0.1:$PORT"
for _ in $(seq 300); do
  curl -s -o /dev/null "$BASE/studies" && break
  kill -0 "$server" 2>/dev/null || { cat "$RUN/server.out" >&2; exit 1; }
  sleep 0.1
done

peakRss() { awk '$1 == "VmHWM:" { print $2 / 1024 " MB" }' "/proc/$server/status"; }
perf=
if [ -n "${PERF_DATA:-}" ]; then
  perf record -g -o "$PERF_DATA" -p "$server" >/dev/null 2>&1 &
  perf=$!
fi

echo "QIDO-RS on $DRIVER, $OBJECTS objects ($STUDIES studies), one connection, ${SECONDS_PER_SEARCH}s each"
printf '%-45s %8s %10s %10s %8s\n' search matches median p99 target
search() {  # search LABEL PATH TARGET
  local matches
  matches=$(curl -s -H 'Accept: application/dicom+json' "$BASE$2" \
    | /usr/bin/python3 -c 'import json, sys; t = sys.stdin.read(); print(len(json.loads(t)) if t else 0)')
  wrk -t1 -c1 -d"${SECONDS_PER_SEARCH}s" --latency -H 'Accept: application/dicom+json' "$BASE$2" \
    | awk -v label="$1" -v matches="$matches" -v target="$3" '$1 == "50%" { median = $2 } $1 == "99%" { p99 = $2 }
        END { printf "%-45s %8s %10s %10s %8s\n", label, matches, median, p99, target }'
}
search "/studies?PatientID=PID$((STUDIES / 2))" "/studies?PatientID=PID$((STUDIES / 2))" "3ms"
search "/studies?PatientName=DOE*" "/studies?PatientName=DOE*" "50ms"
search "/studies?StudyDate=20230301-20230331" "/studies?StudyDate=20230301-20230331" "50ms"
search "/studies/{uid}/series" "/studies/1.2.826.0.1.3680043.2.1125.9.$((STUDIES / 2))/series" "-"
if [ -n "$perf" ]; then
  kill -INT "$perf"
  wait "$perf" || true
fi

before=$(peakRss)
bytes=$(curl -s -o /dev/null -w '%{size_download} %{time_total}' -H 'Accept: application/dicom+json' \
  "$BASE/studies?includefield=all")
echo "every study with all fields: ${bytes% *} bytes in ${bytes#* } s; server peak RSS $before before, $(peakRss) after"
