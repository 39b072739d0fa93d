#!/usr/bin/env bash
# Runs store-benchmark against this server: a database server of its own (PostgreSQL or MariaDB,
# from tests/support/services.sh), the schema, a storage and the store service in a throwaway
# folder, the server on a free port; everything is stopped and removed at the end.
#
#   bench/store/run-store-benchmark.sh [QPSQL|QMYSQL] [store-benchmark options ...]
#
# Other archives are measured by running build/bench/store-benchmark against them directly
# (--host, --port, --aet). The database servers run as the test suite runs them: without
# synchronous commits.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
shift || true
BUILD=${BUILD_DIR:-build}

. bench/bench-database.sh

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
AE=PACS_BENCH
mkdir -p "$RUN/storage" "$RUN/tmp" "$RUN/log"
# Until the free-space checker runs, a storage offers the space its row says.
FREE=$(df -m --output=avail "$RUN/storage" | tail -1 | tr -d ' ')
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES
  ('dicom/store_service/unsecure/enabled', 'true'), ('dicom/store_service/unsecure/port', '$PORT'),
  ('dicom/ae_title', '$AE'), ('dicom/temporary_folder', '$RUN/tmp'), ('LoggingsSettings/dir-path', '$RUN/log')"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$RUN/storage', 1, $FREE)"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('BENCH', 'benchmark', '127.0.0.1', 104, 15, 1)"

# The temporary folder of its own keeps this server apart from any other one on the machine.
TMPDIR="$RUN" QT_QPA_PLATFORM=offscreen "$ROOT/$BUILD/src/marvessa-dicom-server" >"$RUN/server.out" 2>&1 &
server=$!
for _ in $(seq 300); do
  TCP_NODELAY=1 echoscu -aet BENCH -aec "$AE" 127.0.0.1 "$PORT" >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { cat "$RUN/server.out" >&2; exit 1; }
  sleep 0.1
done
echo "Server: marvessa-dicom-server on $DRIVER"
"$ROOT/$BUILD/bench/store-benchmark" --port "$PORT" --aet "$AE" --calling-aet BENCH "$@"
echo "Index: $(sql 'SELECT COUNT(*) FROM DICOM_OBJECTS') objects in $(sql 'SELECT COUNT(*) FROM DICOM_STUDIES') studies"
