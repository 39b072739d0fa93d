#!/usr/bin/env bash
# Runs compression-benchmark on a database server of its own (the server's schema, as the tests run
# them); everything is stopped and removed at the end.
#
#   bench/maintenance/run-compression-benchmark.sh [QPSQL|QMYSQL] [compression-benchmark options ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
DRIVER=${1:-QPSQL}
shift || true
BUILD=${BUILD_DIR:-build}

. bench/bench-database.sh
"$BUILD/bench/compression-benchmark" "$@"
