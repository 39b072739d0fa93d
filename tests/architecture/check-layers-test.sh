#!/usr/bin/env bash
# The layer check refuses includes against the order and accepts those that follow it.
set -euo pipefail
checker="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/top" "$work/src/left" "$work/src/right" "$work/src/bottom"
cat > "$work/README.md" <<'MD'
```layers
top
left right
bottom
dcmtk: bottom
```
MD
echo '#include <dcmtk/dcmdata/dctk.h>' > "$work/src/bottom/Base.h"
printf '#include "bottom/Base.h"\n#include <QString>\n' > "$work/src/left/Left.h"
printf '#include "left/Left.h"\n#include "bottom/Base.h"\n#include "top/Other.h"\n' > "$work/src/top/Top.cpp"
echo '' > "$work/src/top/Other.h"

expect() {
  local want=$1 what=$2 status=0
  /usr/bin/python3 "$checker" --readme "$work/README.md" --src "$work/src" 2>"$work/out" || status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL: $what: exit $status, expected $want"; cat "$work/out"; exit 1
  fi
  echo "ok: $what"
}

expect 0 "includes that point down or stay in the room"

echo '#include "top/Top.h"' > "$work/src/bottom/Wrong.h"
expect 1 "an include that points up"
grep -q 'bottom/Wrong.h:1: bottom/ lies below top/' "$work/out"
rm "$work/src/bottom/Wrong.h"

echo '#include "right/Right.h"' > "$work/src/left/Sibling.cpp"
expect 1 "an include between rooms of one layer"
rm "$work/src/left/Sibling.cpp"

echo '#include <dcmtk/dcmnet/assoc.h>' > "$work/src/left/Net.cpp"
expect 1 "DCMTK outside the rooms allowed to use it"
rm "$work/src/left/Net.cpp"

echo '#include "dcmtk/dcmdata/dcfilefo.h"' > "$work/src/left/Quoted.cpp"
expect 1 "DCMTK in quotes outside the rooms allowed to use it"
grep -q 'left/Quoted.cpp:1: left/ may not include DCMTK' "$work/out"
rm "$work/src/left/Quoted.cpp"

echo '#include "dcmtk/dcmdata/dcfilefo.h"' > "$work/src/bottom/Quoted.cpp"
expect 0 "DCMTK in quotes inside a room allowed to use it"
rm "$work/src/bottom/Quoted.cpp"

mkdir -p "$work/src/stray" && echo '' > "$work/src/stray/Stray.h"
expect 2 "a room that the README does not place"
