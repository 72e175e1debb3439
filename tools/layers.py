#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The kit's folders as layers: every quoted #include of a layer's source
names a file of the same folder or of a lower layer, never a higher one,
and no include cycle; with a build, every symbol a layer's object needs is
defined in its own folder or a lower layer.

  tools/layers.py [SOURCE_DIR]    prints each layer and what it includes,
                                  and every include that runs up; status 1
                                  if there is one.
  tools/layers.py SOURCE_DIR --objects BUILD_DIR
                                  also reads each object of the build with
                                  nm: a symbol it leaves undefined that the
                                  kit defines only in higher layers (or
                                  another folder of its floor) is a call
                                  that runs up, which no include shows (a
                                  function declared low and defined high).
                                  The seam of platform/pc.h (and the host's
                                  host.h) is defined above by design.

The table below is the map of docs/ARCHITECTURE.md. Tests, benchmarks,
fuzz targets and the developers' tools stand above every layer and are
not checked."""
import os
import pathlib
import re
import subprocess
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
    "api": 4,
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
# A simulated card is reached through the card layer: its own folder's
# headers are for the simulated card's own tools (sim/) and the card
# layer's simulated backend. Every other face (the API, the host, the
# services of cardtools/) asks its handle's simulated side
# (card_choice/simulated_side.h). Plain data of the simulated card (a fault
# and its words, the card's state as a value) may be included anywhere.
SIM_CARD = "sim/card"
SIM_CARD_USERS = ("sim", "platform/linux/card_choice/sim_backend.cpp")
SIM_CARD_DATA = ("sim/card/faults.h", "sim/card/card_state.h")
SIM_CARD_DATA_SOURCES = ("sim/card/faults.cpp",)
SOURCES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    parts = path.parts
    for n in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:n])
        if folder in FLOORS:
            return folder
    return None


def may_use_sim_card(source, header):
    """Whether `source` may include `header` of the simulated card."""
    if header is not None and header.as_posix() in SIM_CARD_DATA:
        return True
    return any(source.as_posix() == user or source.as_posix().startswith(user + "/") for user in SIM_CARD_USERS)


def include_cycles(graph):
    """Each cycle of the include graph once, as the files in order."""
    cycles, state, stack = [], {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for other in sorted(graph.get(node, ())):
            if state.get(other) == "open":
                cycles.append(stack[stack.index(other):] + [other])
            elif other not in state:
                visit(other)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return cycles


# Functions declared at the bottom and defined above it, on purpose: the PC
# (pc.h) and the host's start (host.h) that each program's host provides.
SEAM_HEADERS = ("platform/pc.h", "platform/linux/host.h")
# Where the build keeps objects that are not the kit's Linux layers.
NOT_LAYERS = ("dos", "tests", "bench", "fuzz", "_deps", "i386-dosbox", "guest-kernel", "npm", "python")


def seam_names(root):
    names = set()
    for header in SEAM_HEADERS:
        text = re.sub(r"/\*.*?\*/", "", (root / header).read_text(), flags=re.S)
        text = re.sub(r"//.*", "", text)
        names.update(re.findall(r"\b([A-Za-z_]\w*)\s*\([^;{}]*\)\s*;", text))
    return names


def object_source(obj, build):
    """The source file an object of CMake's build was compiled from:
    DIR/CMakeFiles/TARGET.dir/PATH.o is DIR/PATH ("__" for "..")."""
    parts = obj.relative_to(build).parts
    if "CMakeFiles" not in parts:
        return None
    at = parts.index("CMakeFiles")
    rel = [".." if p == "__" else p for p in parts[at + 2:]]
    source = pathlib.PurePosixPath(*parts[:at], *rel)
    text = str(source)[:-2] if str(source).endswith(".o") else None
    return pathlib.PurePath(os.path.normpath(text)) if text else None


def nm_symbols(obj):
    """The symbols an object defines (weak ones too) and the ones it needs."""
    out = subprocess.run(["nm", "-P", "-C", str(obj)], capture_output=True, text=True, check=True).stdout
    defined, needed = set(), set()
    for line in out.splitlines():
        # "NAME TYPE [VALUE [SIZE]]"; a demangled name holds spaces.
        match = re.match(r"^(.*) ([A-Za-z])( [0-9a-fA-F]+)*$", line.rstrip())
        if not match:
            continue
        name, kind = match.group(1), match.group(2)
        if kind == "U":
            needed.add(name)
        elif kind.isupper() or kind in "uvi":
            defined.add(name)
    return defined, needed


def symbols_running_up(root, build):
    build = pathlib.Path(build).resolve()
    seam = seam_names(root)
    objects = {}
    for obj in build.rglob("*.o"):
        rel = obj.relative_to(build)
        if rel.parts[0] in NOT_LAYERS:
            continue
        source = object_source(obj, build)
        if source is None or not (root / source).exists():
            continue
        layer = layer_of(source)
        if layer:
            objects[obj] = (source, layer)
    definers, needs, sim_own, around = {}, {}, set(), set()
    for obj, (source, layer) in objects.items():
        defined, needed = nm_symbols(obj)
        for name in defined:
            definers.setdefault(name, set()).add(layer)
        if layer == SIM_CARD and source.as_posix() not in SIM_CARD_DATA_SOURCES:
            sim_own.update(defined)
        needs[obj] = needed
    found = set()
    for obj, (source, layer) in sorted(objects.items()):
        for name in sorted(needs[obj]):
            if name in sim_own and layer != SIM_CARD and not may_use_sim_card(source, None):
                around.add(f"{source} needs {name}, the simulated card's own: reach the card through "
                          "the card layer (card_choice/simulated_side.h)")
            layers = definers.get(name)
            if not layers or name.split("(")[0].split("::")[-1] in seam:
                continue
            if any(other == layer or FLOORS[other] < FLOORS[layer] for other in layers):
                continue
            found.add(f"{source} (floor {FLOORS[layer]}) needs {name}, defined only in "
                      f"{', '.join(f'{o} (floor {FLOORS[o]})' for o in sorted(layers))}")
    if not objects:
        found.add(f"no object of the kit's layers under {build}")
    return sorted(found), sorted(around)


def sources_under(root):
    """The files of the tree, build trees and .git left out: they are not
    walked at all, since tests beside this one make and remove folders there
    while it runs."""
    for top, dirs, names in os.walk(root):
        if pathlib.Path(top) == root:
            dirs[:] = [d for d in dirs if not d.startswith("build") and d != ".git"]
        for name in names:
            yield pathlib.Path(top) / name


def main():
    args = sys.argv[1:]
    objects_dir = None
    if "--objects" in args:
        at = args.index("--objects")
        objects_dir = args[at + 1]
        del args[at:at + 2]
    root = pathlib.Path(args[0] if args else ".").resolve()
    files = {}
    for path in sources_under(root):
        rel = path.relative_to(root)
        if path.suffix in SOURCES and layer_of(rel):
            files[rel] = layer_of(rel)
    by_name = {}
    for rel in files:
        by_name.setdefault(rel.name, []).append(rel)

    uses, upward, unclear, around = {}, [], [], []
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
                elif other == SIM_CARD and not may_use_sim_card(rel, target):
                    around.append(f"{rel} includes {target}, the simulated card's own: reach the card "
                                  "through the card layer (card_choice/simulated_side.h)")
                elif layer in KIT and other not in KIT_MAY_USE:
                    upward.append(f"{rel} (the kit) includes {target}, which the DOS build does not have")

    # Include cycles: a header that needs itself through others.
    graph = {}
    for rel in files:
        for name in INCLUDE.findall((root / rel).read_text(errors="replace")):
            beside = rel.parent / name
            targets = [beside] if beside in files else [
                t for t in by_name.get(pathlib.PurePath(name).name, []) if t.as_posix().endswith(name)]
            if len(targets) == 1:
                graph.setdefault(rel, set()).add(targets[0])
    for cycle in include_cycles(graph):
        upward.append("include cycle: " + " -> ".join(map(str, cycle)))

    if objects_dir is not None:
        up, sideways = symbols_running_up(root, objects_dir)
        upward.extend(up)
        around.extend(sideways)

    for layer in sorted(FLOORS, key=lambda f: (FLOORS[f], f)):
        print(f"{FLOORS[layer]}  {layer:28} uses {', '.join(sorted(uses.get(layer, []))) or 'nothing of the kit'}")
    for line in unclear:
        print("UNCLEAR", line, file=sys.stderr)
    for line in upward:
        print("UP", line, file=sys.stderr)
    for line in around:
        print("AROUND", line, file=sys.stderr)
    return 1 if upward or unclear or around else 0


if __name__ == "__main__":
    sys.exit(main())
