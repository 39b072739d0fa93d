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
. bench/support/archive-on-own-database.sh
start_archive "$DRIVER"

echo "Server: marvessa-dicom-server on $DRIVER"
"$ROOT/$BUILD/bench/store-benchmark" --port "$PORT" --aet "$AE" --calling-aet BENCH "$@"
echo "Index: $(sql 'SELECT COUNT(*) FROM DICOM_OBJECTS') objects in $(sql 'SELECT COUNT(*) FROM DICOM_STUDIES') studies"
