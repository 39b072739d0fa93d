#!/usr/bin/env bash
# Runs an HL7 benchmark on a database server of its own (the server's schema, as the tests run
# them); everything is stopped and removed at the end. "orders" (the default) runs
# hl7-orders-benchmark with N orders, "statuses" hl7-status-backlog-benchmark with N queued status
# messages; options after those go to the benchmark (--connection-ms for statuses).
#
#   bench/hl7/run-hl7-benchmark.sh [QPSQL|QMYSQL] [N, default 1000] [orders|statuses] [options]
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
COUNT=${2:-1000}
WHAT=${3:-orders}
BUILD=${BUILD_DIR:-build}

. bench/bench-database.sh
case "$WHAT" in
  orders) "$BUILD/bench/hl7-orders-benchmark" --orders "$COUNT" "${@:4}" ;;
  statuses) "$BUILD/bench/hl7-status-backlog-benchmark" --statuses "$COUNT" "${@:4}" ;;
  *) echo "$(basename "$0"): orders or statuses, not '$WHAT'" >&2; exit 2 ;;
esac
