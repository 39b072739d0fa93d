#!/usr/bin/python3
"""Checks the include lines of src/ against the rooms and layers of the README's architecture section.

The section holds a fenced block whose first line is "layers": one line per layer, top first, each
naming the rooms (first folder under src/) of that layer. A file may include its own room and the
rooms of the layers below; rooms of one layer are strangers to each other. A line "dcmtk: ROOM ..."
in the same block names the only rooms that may include DCMTK headers.

Usage: check-layers.py [--readme README.md] [--src src]; exit code 1 and one line per include that
breaks the order, 2 when the README has no layer block or a room of src/ is not in it.
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_layers(readme):
    text = readme.read_text(encoding="utf-8")
    block = re.search(r"```layers\n(.*?)```", text, re.S)
    if not block:
        return None, None
    rank, dcmtk_rooms = {}, set()
    lines = [line.split("#")[0].strip() for line in block.group(1).splitlines()]
    layers = [line for line in lines if line and not line.startswith("dcmtk:")]
    for line in lines:
        if line.startswith("dcmtk:"):
            dcmtk_rooms.update(line[len("dcmtk:"):].split())
    for height, line in enumerate(reversed(layers)):
        for room in line.split():
            rank[room] = height
    return rank, dcmtk_rooms


def sources(src):
    for path in sorted(src.rglob("*")):
        if path.suffix in (".h", ".cpp", ".in") and path.is_file():
            yield path


def problems(src, rank, dcmtk_rooms):
    rooms = {p.relative_to(src).parts[0] for p in sources(src) if len(p.relative_to(src).parts) > 1}
    unknown = sorted(rooms - rank.keys())
    if unknown:
        yield 2, "rooms missing from the README's layers: " + " ".join(unknown)
        return
    for path in sources(src):
        parts = path.relative_to(src).parts
        if len(parts) < 2:
            continue
        room = parts[0]
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            where = f"{path.relative_to(src.parent)}:{number}"
            target = match.group(2)
            # DCMTK is written both ways in the house: <dcmtk/...> and "dcmtk/...".
            if target.startswith("dcmtk/"):
                if room not in dcmtk_rooms:
                    yield 1, f"{where}: {room}/ may not include DCMTK ({target})"
                continue
            if match.group(1) == "<":
                continue
            other = target.split("/")[0]
            if other == room or other not in rank:
                continue
            if rank[other] == rank[room]:
                yield 1, f"{where}: {room}/ and {other}/ share a layer and may not include each other ({target})"
            elif rank[other] > rank[room]:
                yield 1, f"{where}: {room}/ lies below {other}/ and may not include it ({target})"


def main():
    parser = argparse.ArgumentParser()
    root = pathlib.Path(__file__).resolve().parent.parent
    parser.add_argument("--readme", type=pathlib.Path, default=root / "README.md")
    parser.add_argument("--src", type=pathlib.Path, default=root / "src")
    args = parser.parse_args()
    rank, dcmtk_rooms = read_layers(args.readme)
    if rank is None:
        print(f"{args.readme}: no ```layers block", file=sys.stderr)
        return 2
    worst = 0
    for code, message in problems(args.src, rank, dcmtk_rooms):
        print(message, file=sys.stderr)
        worst = max(worst, code)
    return worst


if __name__ == "__main__":
    sys.exit(main())
