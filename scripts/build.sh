#!/usr/bin/env bash
# Configures and builds the server, its tests and benchmarks into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then generator=(-G Ninja); fi
cores=$(nproc)
# Unity batches of 24 files on two cores, smaller ones on more cores (8 files on 8), so that a fresh
# build's last batches don't leave most cores idle. The sizes divide 24, so a batch only ever holds
# files that also share the default batch.
if [ "$cores" -le 2 ]; then batch=24; elif [ "$cores" -le 5 ]; then batch=12; else batch=8; fi
cmake -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DMARVESSA_UNITY_BATCH_SIZE="${UNITY_BATCH_SIZE:-$batch}"
cmake --build "$BUILD_DIR" -j "$cores"
