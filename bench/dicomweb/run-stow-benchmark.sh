#!/usr/bin/env bash
# DICOMweb store against C-STORE on one server: this server on a database server of its own, with
# the store service and DICOMweb. After 300 untimed instances that warm the new server up, N new
# 16-bit CT instances of 64x64 and of 512x512 are posted to POST /studies in bodies of 1 and of 50
# parts from 1 and 4 clients (Python, one kept-alive connection per client process, each sending one
# reused body with new UIDs), and store-benchmark sends N of the same objects over as many
# associations with storescu right after. Last, each STOW-RS row is set beside the C-STORE row of
# the same size and K, with the ratio and its target (STOW-RS at least as fast: 1.00). Everything
# is stopped and removed at the end.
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

# The STOW-RS rows of each size and K run right before their C-STORE row, so that a change in the
# machine's load between them shows in as few ratios as possible.
echo "STOW-RS (POST /studies, multipart/related application/dicom parts) and C-STORE of the same objects on $DRIVER:"
warm_up=300
run=10
sizes=${SIZES:-64,512}
for size in ${sizes//,/ }; do
  for clients in 1 4; do
    /usr/bin/python3 bench/dicomweb/stow_client.py "$BASE" --objects "$OBJECTS" --sizes "$size" --parts 1,50 \
      --clients "$clients" --warm-up "$warm_up" --run "$run" | tee -a "$RUN/stow.out"
    "$ROOT/$BUILD/bench/store-benchmark" --port "$PORT" --aet "$AE" --calling-aet BENCH --objects "$OBJECTS" \
      --associations "$clients" --sizes "$size" | grep 'objects/s' | tee -a "$RUN/cstore.out"
    warm_up=0
    run=$((run + 10))
  done
done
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
