#!/usr/bin/env bash
# Runs hl7-orders-benchmark on a database server of its own (the server's schema, as the tests run
# them); everything is stopped and removed at the end.
#
#   bench/hl7/run-hl7-benchmark.sh [QPSQL|QMYSQL] [orders, default 1000]
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
ORDERS=${2:-1000}
BUILD=${BUILD_DIR:-build}

. bench/bench-database.sh
"$BUILD/bench/hl7-orders-benchmark" --orders "$ORDERS"
