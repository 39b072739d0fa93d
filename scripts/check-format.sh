#!/usr/bin/env bash
# Checks that the C++ sources under the given tree are laid out as .clang-format says; lists the
# files that differ and exits 1 when any does. Formatting them: the same list through
# `clang-format -i`.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' | grep -v /node_modules/; }
else
  list() { find src tests bench \( -name '*.h' -o -name '*.cpp' \) -not -path '*/node_modules/*' 2>/dev/null; }
fi
out=$(list | xargs -r -n 64 -P "$(nproc)" clang-format --dry-run 2>&1 | grep ': warning: ' | cut -d: -f1 | sort -u || true)
if [ -n "$out" ]; then
  echo "these files differ from .clang-format (clang-format -i them):"
  echo "$out"
  exit 1
fi
