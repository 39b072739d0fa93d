#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests (on fewer than four cores all but the include
# check, see below). The tests start their own servers (PostgreSQL, MariaDB, ...) on free loopback
# ports and stop them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests
BUILD_DIR=${BUILD_DIR:-build}
root=$PWD
mkdir -p "$BUILD_DIR"
# The servers the tests share start while the build runs (the test run's first step finds them
# answering and takes them as they are); they are stopped however the run ends.
services_dir=$(cd "$BUILD_DIR" && pwd)/test-services
bash tests/support/services.sh start "$services_dir" pg mysql rabbit >"$BUILD_DIR/services-start.log" 2>&1 &
services_job=$!
trap 'wait "$services_job" 2>/dev/null; bash "$root/tests/support/services.sh" stop "$services_dir" >/dev/null 2>&1 || true' EXIT
bash scripts/build.sh
if wait "$services_job"; then export MARVESSA_TEST_SERVICES_RUNNING=1; fi
cd "$BUILD_DIR"
# A fresh build has no timings of its own yet: CTest starts the longest entries first by the ones
# committed (from a full run; entries added since simply start last).
if [ ! -f Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p Testing/Temporary
  cp "$root/tests/support/ctest-costs.txt" Testing/Temporary/CTestCostData.txt
fi
# Two tests beyond the cores keep them busy while some tests wait on their peers; more than that
# costs more in process switching and page faults than the waits leave idle (8 cores: 10 at once
# finished in 225 s, 16 in 262 s).
cores=$(nproc)
jobs=$(( cores + 2 ))
# The check that every library source compiles on its own parses each source alone (some 15 CPU
# minutes): on fewer than four cores it would take the run past its 20-minute budget, so there it
# runs only when asked (`ctest -L includes`).
skip=()
if [ "$cores" -lt 4 ]; then skip=(-LE includes); fi
ctest --output-on-failure -j "$jobs" "${skip[@]}" "$@"
