#!/usr/bin/env bash
# DICOMweb store against C-STORE on one server: this server on a database server of its own, with
# the store service and DICOMweb. After 300 untimed instances that warm the new server up, N new
# 16-bit CT instances of 64x64 and of 512x512 are posted to POST /studies in bodies of 1 and of 50
# parts from 1 and 4 clients (Python, one kept-alive connection per client process, each sending one
# reused body with new UIDs), then store-benchmark sends N of the same objects over 1 and 4
# associations with storescu. Last, each STOW-RS row is set beside the C-STORE row of the same size
# and K, with the ratio and its target (STOW-RS at least as fast: 1.00). Everything is stopped and
# removed at the end.
#
#   bench/dicomweb/run-stow-benchmark.sh [QPSQL|QMYSQL] [N, default 500]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
OBJECTS=${2:-500}
BUILD=${BUILD_DIR:-build}
. bench/support/archive-on-own-database.sh
WEB_PORT=$(free_port)
# 1024 MiB bodies at most; the client at 127.0.0.1 may store.
start_archive "$DRIVER" \
  "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('wado/study_web_service/enabled', 'true'), ('wado/study_web_service/port', '$WEB_PORT'),
    ('HttpServiceSettings/import/max-http-payload-size', '1024')" \
  "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('WEB', 'benchmark', '127.0.0.1', 0, 7, 2)"
BASE="http://127.0.0.1:$WEB_PORT"
for _ in $(seq 300); do curl -s -o /dev/null "$BASE/studies" && break; sleep 0.1; done

echo "STOW-RS on $DRIVER (POST /studies, multipart/related application/dicom parts):"
/usr/bin/python3 bench/dicomweb/stow_client.py "$BASE" --objects "$OBJECTS" --sizes "${SIZES:-64,512}" --parts 1,50 --clients 1,4 \
  --warm-up 300 | tee "$RUN/stow.out"
echo "C-STORE on $DRIVER, same objects, same server:"
"$ROOT/$BUILD/bench/store-benchmark" --port "$PORT" --aet "$AE" --calling-aet BENCH --objects "$OBJECTS" \
  --associations 1,4 --sizes "${SIZES:-64,512}" | tee "$RUN/cstore.out"
echo "STOW-RS against C-STORE of the same objects (target: ratio >= 1.00):"
# Rows: "<size> 16-bit CT  N=..  [parts/body=..]  K=..  .. s  <rate> instances/s|objects/s ..."
awk 'function field(prefix,   i) { for (i = 1; i <= NF; i++) if (index($i, prefix) == 1)
                                   return $i == prefix ? $(i + 1) : substr($i, length(prefix) + 1) }
     function rate(   i) { for (i = 2; i <= NF; i++) if ($i == "instances/s" || $i == "objects/s") return $(i - 1) }
     FNR == NR { cstore[$1 " " field("K=")] = rate(); next }
     { key = $1 " " field("K="); base = cstore[key]
       printf "%s  parts/body=%s  K=%s  STOW-RS %s inst/s  C-STORE %s obj/s  ratio %s  (target >= 1.00)\n",
              $1, field("parts/body="), field("K="), rate(), base, (base > 0 ? sprintf("%.2f", rate() / base) : "-") }' \
  "$RUN/cstore.out" "$RUN/stow.out"
echo "Index: $(sql 'SELECT COUNT(*) FROM DICOM_OBJECTS') objects in $(sql 'SELECT COUNT(*) FROM DICOM_STUDIES') studies"
