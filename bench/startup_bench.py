# SPDX-License-Identifier: MIT
"""What a program on the kit's library costs to start, beside what it is
measured against, in one run and pair by pair (A B A B ...), so that a
machine whose speed drifts moves both alike:

* a 10-line C program on libpxb7342-core against /bin/true (goal: 1.3x or
  less), with an empty C program linked with -lstdc++ beside it (what a
  library that loads the shared C++ runtime costs), and pxbio --version;
* ``import pxb7342`` against a bare interpreter, ``python3 -c pass`` (goal:
  1.5x or less), the package copied and compiled as an installed one is.

Each line gives the median of the pairs' ratios of wall time (and of CPU
time), with the min and max, and the median wall time of each command.

    /usr/bin/python3 bench/startup_bench.py build [PAIRS]
"""

from __future__ import annotations

import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PAIRS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
WARMUP = 5
CC = os.environ.get("CC", "cc")

CARD_PROGRAM = r"""
#include <pxb7342/card.h>
#include <stdio.h>

int main(void)
{
    /* The library loaded and called: the text of an error code. */
    return puts(pxb7342_error_text(PXB7342_CARD_LOST)) < 0;
}
"""


def run_once(argv, env):
    """Wall and CPU seconds of one run of argv, its output thrown away."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed (status {os.waitstatus_to_exitcode(status)})")
    return wall, usage.ru_utime + usage.ru_stime


def paired(a, b, env):
    for _ in range(WARMUP):
        run_once(a, env)
        run_once(b, env)
    walls, cpus, wall_a, wall_b = [], [], [], []
    for _ in range(PAIRS):
        wa, ca = run_once(a, env)
        wb, cb = run_once(b, env)
        walls.append(wa / wb)
        if cb > 0:
            cpus.append(ca / cb)
        wall_a.append(wa)
        wall_b.append(wb)
    return walls, cpus, statistics.median(wall_a), statistics.median(wall_b)


def report(name, a, b, env, goal=None):
    walls, cpus, median_a, median_b = paired(a, b, env)
    wall = statistics.median(walls)
    line = (f"{name:44} {wall:5.2f}x wall (min {min(walls):.2f}, max {max(walls):.2f})"
            f"  {statistics.median(cpus) if cpus else float('nan'):5.2f}x cpu"
            f"  {median_a * 1e3:6.2f} ms against {median_b * 1e3:6.2f} ms")
    if goal is not None:
        line += f"  goal {goal}x: {'met' if wall <= goal else 'NOT met'}"
    print(line, flush=True)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    root = pathlib.Path(__file__).resolve().parent.parent
    library = build / "lib" / "libpxb7342-core.so"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONDONTWRITEBYTECODE")}
    env["PXB7342_CARD"] = "sim"
    with tempfile.TemporaryDirectory(prefix="pxb-startup-") as work:
        work = pathlib.Path(work)
        (work / "card.c").write_text(CARD_PROGRAM)
        (work / "empty.c").write_text("int main(void) { return 0; }\n")
        subprocess.run([CC, "-O2", "-o", str(work / "card"), str(work / "card.c"), f"-I{root / 'include'}",
                        f"-L{library.parent}", "-lpxb7342-core", f"-Wl,-rpath,{library.parent}"], check=True)
        subprocess.run([CC, "-O2", "-o", str(work / "empty_stdcxx"), str(work / "empty.c"),
                        "-Wl,--no-as-needed", "-lstdc++"], check=True)
        print(f"libpxb7342-core loads: {', '.join(needed(library)) or 'nothing'}")
        true = ["/bin/true"]
        report("C program on libpxb7342-core / /bin/true", [str(work / "card")], true, env, goal=1.3)
        report("empty C program with -lstdc++ / /bin/true", [str(work / "empty_stdcxx")], true, env)
        report("pxbio --version / /bin/true", [str(build / "bin" / "pxbio"), "--version"], true, env)

        # The package as installed: its modules compiled once, beside a
        # library it loads from the build.
        shutil.copytree(root / "python" / "pxb7342", work / "site" / "pxb7342")
        subprocess.run([sys.executable, "-m", "compileall", "-q", str(work / "site")], check=True)
        python_env = dict(env, PYTHONPATH=str(work / "site"), PXB7342_LIBRARY=str(library))
        report("import pxb7342 / python3 -c pass", [sys.executable, "-c", "import pxb7342"],
               [sys.executable, "-c", "pass"], python_env, goal=1.5)
        report("import pxb7342, one card opened / -c pass",
               [sys.executable, "-c", "import pxb7342; pxb7342.Card('sim:startup-bench').close()"],
               [sys.executable, "-c", "pass"], python_env)
        subprocess.run([str(build / "bin" / "pxbsim"), "remove", "startup-bench"], capture_output=True)


def needed(library):
    out = subprocess.run(["readelf", "-d", str(library)], capture_output=True, text=True, check=True).stdout
    return [line.split("[")[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    main()
