#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The kit's folders as layers: every quoted #include of a layer's source
names a file of the same folder or of a lower layer, never a higher one.

  tools/layers.py [SOURCE_DIR]    prints each layer and what it includes,
                                  and every include that runs up; status 1
                                  if there is one.

The table below is the map of docs/ARCHITECTURE.md. Tests, benchmarks,
fuzz targets and the developers' tools stand above every layer and are
not checked."""
import pathlib
import re
import sys

# Floor of each folder (ground = 0); a folder not listed belongs to the
# nearest listed folder above it in the path.
FLOORS = {
    "card": 0,
    "include/pxb7342": 0,
    "platform": 0,            # pc.h, the seam
    "term": 1,
    "sim/card": 1,
    "cli": 1,
    "platform/dos": 1,
    "cardio": 2,
    "textcon": 2,
    "platform/linux/ports": 2,
    "api": 3,
    "platform/linux/card_choice": 3,
    "platform/linux": 4,
    "pxbutil": 5,
    "demos": 5,
    "pxbcal": 5,
    "sim/panel": 5,
    "cardtools/common": 5,
    "sim/pxbsim": 6,
    "cardtools": 6,
}
# The kit itself (the same sources build for DOS) sees only the seam, the
# card's facts and its own public headers, whatever floor it stands on.
KIT_MAY_USE = {"card", "include/pxb7342", "platform", "cardio", "textcon"}
KIT = {"cardio", "textcon", "pxbutil", "demos", "pxbcal"}
SOURCES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    parts = path.parts
    for n in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:n])
        if folder in FLOORS:
            return folder
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    files = {}
    for path in root.rglob("*"):
        rel = path.relative_to(root)
        if path.suffix in SOURCES and layer_of(rel) and not rel.parts[0].startswith("build"):
            files[rel] = layer_of(rel)
    by_name = {}
    for rel in files:
        by_name.setdefault(rel.name, []).append(rel)

    uses, upward, unclear = {}, [], []
    for rel, layer in sorted(files.items()):
        for name in INCLUDE.findall((root / rel).read_text(errors="replace")):
            beside = rel.parent / name
            if beside in files:
                targets = [beside]
            else:
                targets = [t for t in by_name.get(pathlib.PurePath(name).name, [])
                           if t.as_posix().endswith(name)]
            if len(targets) > 1:
                same = [t for t in targets if files[t] == layer]
                targets = same or targets
            if len(targets) > 1:
                unclear.append(f"{rel}: \"{name}\" could be {', '.join(map(str, targets))}")
                continue
            for target in targets:
                other = files[target]
                if other == layer:
                    continue
                uses.setdefault(layer, set()).add(other)
                if FLOORS[other] >= FLOORS[layer]:
                    upward.append(f"{rel} (floor {FLOORS[layer]}) includes {target} (floor {FLOORS[other]})")
                elif layer in KIT and other not in KIT_MAY_USE:
                    upward.append(f"{rel} (the kit) includes {target}, which the DOS build does not have")

    for layer in sorted(FLOORS, key=lambda f: (FLOORS[f], f)):
        print(f"{FLOORS[layer]}  {layer:28} uses {', '.join(sorted(uses.get(layer, []))) or 'nothing of the kit'}")
    for line in unclear + upward:
        print("UP" if line in upward else "UNCLEAR", line, file=sys.stderr)
    return 1 if upward or unclear else 0


if __name__ == "__main__":
    sys.exit(main())
