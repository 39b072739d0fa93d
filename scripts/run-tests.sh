#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests start their own servers
# (PostgreSQL, MariaDB, ...) on free loopback ports and stop them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
root=$PWD
cd "$BUILD_DIR"
# A fresh build has no timings of its own yet: CTest starts the longest entries first by the ones
# committed (from a full run; entries added since simply start last).
if [ ! -f Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p Testing/Temporary
  cp "$root/tests/support/ctest-costs.txt" Testing/Temporary/CTestCostData.txt
fi
jobs=$(( $(nproc) * 2 ))
ctest --output-on-failure -j "$jobs" "$@"
