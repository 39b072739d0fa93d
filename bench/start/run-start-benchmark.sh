#!/usr/bin/env bash
# The server's start over many kept workitems: N workitems (200,000 by default), each with a requested procedure and a kept UTF-8 data set, are put
# into the index by SQL. The first start is timed apart (it may run the pass over the workitems of
# earlier character sets); then the server is stopped and started STARTS more times (5 by
# default). Each start is timed from the settings line to the running line of its log, and from its
# launch to the first C-ECHO it answers (asked every 20 ms); the medians are printed. Without a
# driver both databases run, one after the other. EARLIER=n gives n of the workitems a name row of
# an earlier build, which the first start rewrites; its lines about them are printed. BUILD_DIR
# picks another build (build-before holding an older server in its src folder gives a before/after).
#
#   bench/start/run-start-benchmark.sh [QPSQL|QMYSQL] [N]
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/support/archive-on-own-database.sh
on_each_database "$0" "$@"
DRIVER=$1
COUNT=${2:-200000}
STARTS=${STARTS:-5}

# One workitem's kept attributes as the server keeps them: Little Endian Explicit, UTF-8.
DATASET=$(/usr/bin/python3 - <<'PY'
from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
ds = Dataset()
for keyword, value in {
    "SpecificCharacterSet": "ISO_IR 192", "SOPClassUID": "1.2.840.10008.5.1.4.34.6.1",
    "SOPInstanceUID": "1.2.826.0.1.8.500.1", "PatientName": "Bench^Workitem", "PatientID": "BENCH",
    "PatientBirthDate": "19800101", "PatientSex": "M", "ScheduledProcedureStepPriority": "MEDIUM",
    "InputReadinessState": "READY", "ProcedureStepLabel": "Plan review",
    "ScheduledProcedureStepStartDateTime": "20240410090000",
}.items():
    setattr(ds, keyword, value)
request = Dataset()
request.AccessionNumber = "ACC7"
request.StudyInstanceUID = "1.2.826.0.1.8.99"
request.RequestedProcedureDescription = "Pelvis"
ds.ReferencedRequestSequence = [request]
performer = Dataset()
performer.HumanPerformerName = "SMITH^ANN"
ds.ScheduledHumanPerformersSequence = [performer]
out = DicomBytesIO()
out.is_little_endian, out.is_implicit_VR = True, False
write_dataset(out, ds)
print(out.getvalue().hex())
PY
)

if [ "$DRIVER" = QPSQL ]; then
  numbers="FROM generate_series(1, $COUNT) AS n"
  kept="decode('$DATASET', 'hex')"
  escape="CHR(27)"
else
  numbers="FROM (SELECT seq AS n FROM seq_1_to_$COUNT) AS numbers"
  kept="UNHEX('$DATASET')"
  escape="CHAR(27)"
fi
# EARLIER of them get the name row an earlier build left (an escape sequence in it), which the
# first start rewrites; it must answer within 30 s (about 3,000 of them on a busy machine).
start_archive "$DRIVER" \
  "INSERT INTO DICOM_REQUESTED_PROC (PID, PATIENT_NAME, ACCESSION_NUMBER) SELECT CONCAT('P', n), 'Bench^Workitem', CONCAT('A', n) $numbers" \
  "INSERT INTO UNIFIED_PROCEDURE_STEP (REQUESTED_PROCEDURE_ID, INSTANCE_UID, STEP_STATUS, PRIORITY, READINESS_STATE, DATASET) SELECT ID, CONCAT('1.2.826.0.1.8.500.', ID), 'SCHEDULED', 'MEDIUM', 'READY', $kept FROM DICOM_REQUESTED_PROC" \
  "UPDATE DICOM_REQUESTED_PROC SET PATIENT_NAME = CONCAT('Bench^Workitem', $escape, '(B') WHERE ID <= ${EARLIER:-0}"
echo "Server: marvessa-dicom-server on $DRIVER; $(sql "SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP") workitems; load: $(cut -d' ' -f1-3 /proc/loadavg)"
grep -h "workitems of earlier character sets" "$RUN/server.out" | cut -d' ' -f2,5- || true

# Seconds from the settings line to the running line of a start's console output.
log_span() {
  /usr/bin/python3 - "$1" <<'PY'
import datetime, sys
def moment(line):
    return datetime.datetime.strptime(" ".join(line.split()[:2]), "%d.%m.%Y %H:%M:%S.%f")
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
settings = next(l for l in lines if "Server started (settings is loaded from DB)" in l)
running = next(l for l in lines if "DICOM server is running in" in l)
print(f"{(moment(running) - moment(settings)).total_seconds():.3f}")
PY
}
seconds_since() { /usr/bin/python3 -c "import time,sys; print(f'{time.time() - float(sys.argv[1]):.3f}')" "$1"; }
median() { /usr/bin/python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }

# The first start's launch came before the rows went in: only its log span is its own.
echo "first start   settings to running $(log_span "$RUN/server.out") s"
spans=() echoes=()
for round in $(seq "$STARTS"); do
  kill -TERM "$server"
  wait "$server" || true
  # A port of its own for each start: the last one's connections may keep its port a while.
  PORT=$(free_port)
  sql "UPDATE SETTINGS SET VALUE = '$PORT' WHERE PARAM = 'dicom/store_service/unsecure/port'"
  out="$RUN/server-$round.out"
  launched=$(date +%s.%N)
  TMPDIR="$RUN" QT_QPA_PLATFORM=offscreen "./${BUILD_DIR:-build}/src/marvessa-dicom-server" >"$out" 2>&1 &
  server=$!
  answered=
  for _ in $(seq 1500); do
    TCP_NODELAY=1 echoscu -aet BENCH -aec "$AE" 127.0.0.1 "$PORT" >/dev/null 2>&1 && { answered=1; break; }
    kill -0 "$server" 2>/dev/null || { cat "$out" >&2; exit 1; }
    sleep 0.02
  done
  [ -n "$answered" ] || { echo "$(basename "$0"): start $round did not answer" >&2; exit 1; }
  echoes+=("$(seconds_since "$launched")")
  spans+=("$(log_span "$out")")
  echo "start $round       settings to running ${spans[-1]} s, launch to first C-ECHO ${echoes[-1]} s"
done
echo "median of $STARTS  settings to running $(median "${spans[@]}") s, launch to first C-ECHO $(median "${echoes[@]}") s"
