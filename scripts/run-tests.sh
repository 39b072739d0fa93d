#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The tests start their own servers
# (PostgreSQL, MariaDB, ...) on free loopback ports and stop them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
cd "$BUILD_DIR"
jobs=$(( $(nproc) * 2 ))
ctest --output-on-failure -j "$jobs" "$@"
