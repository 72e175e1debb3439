# SPDX-License-Identifier: MIT
"""pxbio from a script, in one run: one call per action against /bin/true (calls taken in turn),
and pxbio batch (many actions, one process) against one call per action.
Five runs of each; min / median / max.

    /usr/bin/python3 bench/api/pxbio_calls.py build/bin/pxbio
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import time
import uuid

RUNS = 5
CALLS = 300
BATCH_LINES = 20_000


def paired_per_call_ms(first: list[str], second: list[str], env: dict[str, str]) -> tuple[float, float]:
    """Milliseconds per call of each program, their calls taken in turn so
    that both meet the same load of the machine."""
    took = [0.0, 0.0]
    for _ in range(CALLS):
        for n, argv in enumerate((first, second)):
            start = time.perf_counter()
            subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
            took[n] += time.perf_counter() - start
    return took[0] / CALLS * 1e3, took[1] / CALLS * 1e3


def batch_actions_per_s(pxbio: str, env: dict[str, str]) -> float:
    lines = "".join(f"do {n & 0xFFFF}\n" if n % 2 == 0 else "di\n" for n in range(BATCH_LINES)).encode()
    start = time.perf_counter()
    done = subprocess.run([pxbio, "batch"], env=env, input=lines, check=True, capture_output=True)
    took = time.perf_counter() - start
    assert done.stdout.count(b"\n") == BATCH_LINES
    return BATCH_LINES / took


def show(label: str, values: list[float], unit: str) -> None:
    print(f"{label:34} {min(values):10.3f} {statistics.median(values):10.3f} {max(values):10.3f} {unit}")


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    pxbio = sys.argv[1]
    name = f"bench-{uuid.uuid4().hex[:8]}"
    env = dict(os.environ, PXB7342_CARD="sim:" + name)
    try:
        true_ms, call_ms, batch = [], [], []
        for _ in range(RUNS):
            true_call, pxbio_call = paired_per_call_ms(["/bin/true"], [pxbio, "do", "0x1234"], env)
            true_ms.append(true_call)
            call_ms.append(pxbio_call)
            batch.append(batch_actions_per_s(pxbio, env))
    finally:
        try:
            os.unlink(f"/dev/shm/pxb7342-{os.geteuid()}-{name}")
        except FileNotFoundError:
            pass
    print(f"{'':34} {'min':>10} {'median':>10} {'max':>10}")
    show("/bin/true, per call", true_ms, "ms")
    show("pxbio do 0x1234, per call", call_ms, "ms")
    calls_per_s = [1e3 / ms for ms in call_ms]
    show("pxbio, one call per action", calls_per_s, "actions/s")
    show("pxbio batch", batch, "actions/s")
    ratios = [c / t for c, t in zip(call_ms, true_ms)]
    show("pxbio per call / /bin/true", ratios, "x (per run)")
    print(f"batch / one call per action (medians): {statistics.median(batch) / statistics.median(calls_per_s):.0f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
