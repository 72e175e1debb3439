# SPDX-License-Identifier: MIT
"""The cost of one call on the card from Python (``card.do = x``,
``card.di``), beside a Python call that does nothing and the C call it
makes, in one run: five runs of each, min / median / max in nanoseconds and
as a multiple of the no-op call's median.

    PXB7342_LIBRARY=build/lib/libpxb7342-core.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/api/python_calls.py build/bench/card_call_bench
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import timeit
import uuid

import pxb7342

RUNS = 5
CALLS = 200_000


def noop(value: int) -> None:
    pass


def per_call_ns(statement: str, namespace: dict) -> list[float]:
    timer = timeit.Timer(statement, globals=namespace)
    return [timer.timeit(CALLS) / CALLS * 1e9 for _ in range(RUNS)]


def c_calls(program: str, card: str) -> dict[str, list[float]]:
    runs: dict[str, list[float]] = {}
    for _ in range(RUNS):
        out = subprocess.run([program, card, str(CALLS * 5)], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            name, value = line.split()
            runs.setdefault(name, []).append(float(value))
    return runs


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    name = f"bench-{uuid.uuid4().hex[:8]}"
    card = pxb7342.Card("sim:" + name)
    try:
        namespace = {"card": card, "noop": noop, "x": 0x1234}
        rows = [
            ("Python no-op call noop(x)", per_call_ns("noop(x)", namespace)),
            ("card.do = x", per_call_ns("card.do = x", namespace)),
            ("card.di", per_call_ns("card.di", namespace)),
            ("card.da[2] = x", per_call_ns("card.da[2] = 2048", namespace)),
        ]
        c = c_calls(sys.argv[1], "sim:" + name)
        rows += [("C pxb7342_do_write", c["do_write"]), ("C pxb7342_di_value", c["di_value"])]
    finally:
        card.close()
        os.unlink(f"/dev/shm/pxb7342-{os.geteuid()}-{name}")
    baseline = statistics.median(rows[0][1])
    print(f"{'call':28} {'min':>8} {'median':>8} {'max':>8}  x no-op (median)   [ns per call, {RUNS} runs]")
    for label, times in rows:
        median = statistics.median(times)
        print(f"{label:28} {min(times):8.1f} {median:8.1f} {max(times):8.1f}  {median / baseline:6.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
