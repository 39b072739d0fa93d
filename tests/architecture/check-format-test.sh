#!/usr/bin/env bash
# The format check accepts a tree laid out by .clang-format and refuses one file that is not.
set -euo pipefail
checker="$1"
style="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/room"
cp "$style" "$work/.clang-format"
printf 'int answer()\n{\n    return 42;\n}\n' > "$work/src/room/Good.cpp"

expect() {
  local want=$1 what=$2 status=0
  bash "$checker" "$work" >"$work/out" 2>&1 || status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL: $what: exit $status, expected $want"; cat "$work/out"; exit 1
  fi
  echo "ok: $what"
}

expect 0 "a formatted tree"
printf 'int  other( ) { return 1; }\n' > "$work/src/room/Bad.cpp"
expect 1 "a file that differs"
grep -q 'src/room/Bad.cpp' "$work/out"
