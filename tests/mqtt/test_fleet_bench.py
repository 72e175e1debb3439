# SPDX-License-Identifier: MIT
"""The fleet benchmark (bench/mqtt/fleet_bench.py) as its user runs it, on 3
agents: it reports nothing lost and every will, and whether it runs to the
end or is stopped (Ctrl-C, SIGTERM), it leaves no namespace, no process in
one of its namespaces, no simulated card and no folder behind."""

import glob
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "mqtt" / "fleet_bench.py"
BUILD = pathlib.Path(os.environ.get("PXBMQTTD", "pxbmqttd")).resolve().parents[1]

# (what, signal sent to the run's process group, after the line starting so)
CASES = [
    ("runs to the end", None, None),
    ("Ctrl-C with the agents running", signal.SIGINT, "agents started"),
    ("SIGTERM around the broker's restart", signal.SIGTERM, "verdicts, broker up"),
]


def sanitizer_preload():
    """In a sanitizer build the benchmark's Python loads libpxb7342 only with
    the sanitizers' runtimes preloaded (the benchmark keeps them from its
    children)."""
    done = subprocess.run(["ldd", str(BUILD / "lib" / "libpxb7342.so")], capture_output=True, text=True)
    runtimes = sorted((line.split("=>")[1].split("(")[0].strip() for line in done.stdout.splitlines()
                       if "=>" in line and re.search(r"lib(a|ub|t)san\.so", line)),
                      key=lambda path: "libasan" not in path)
    return {"LD_PRELOAD": ":".join(runtimes), "ASAN_OPTIONS": "detect_leaks=0"} if runtimes else {}


def namespace_inodes(tag):
    found = set()
    for path in glob.glob(f"/run/netns/{tag}-*"):
        st = os.stat(path)
        found.add((st.st_dev, st.st_ino))
    return found


def processes_in(inodes):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                st = os.stat(f"/proc/{entry}/ns/net")
            except OSError:
                continue
            if (st.st_dev, st.st_ino) in inodes:
                found.append(entry)
    return found


@pytest.mark.parametrize("what,sig,after", CASES, ids=[c[0] for c in CASES])
def test_fleet_bench_reports_and_leaves_nothing(what, sig, after):
    if os.geteuid() != 0:
        pytest.skip("the fleet benchmark makes network namespaces: root only")
    if not shutil.which("vde_switch") or not shutil.which("wirefilter"):
        pytest.skip("no vde_switch/wirefilter (vde2, which tools/kit.sh installs)")
    run = subprocess.Popen([sys.executable, str(BENCH), str(BUILD), "--agents", "3", "--seconds", "2", "--rate",
                            "30", "--results", "2", "--spooled", "3", "--down", "2"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True,
                           env=dict(os.environ, **sanitizer_preload()))
    tag = f"pxf{run.pid}"
    lines, inodes = [], set()
    try:
        for line in run.stdout:
            lines.append(line)
            if not inodes:
                inodes = namespace_inodes(tag)
            if sig and line.startswith(after):
                os.killpg(run.pid, sig)
                sig = None
        status = run.wait(timeout=120)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    out = "".join(lines)
    assert len(inodes) == 5, out  # a hub, the broker's, 3 agents'
    if after is None:
        assert status == 0 and out.endswith("nothing lost\n"), out
        assert "3 of 3 online" in out and "3 of 3 wills" in out, out
        assert "verdicts: 15 distinct of 15 handed over arrived, first copies in each station's order: yes" in out
    else:
        assert status == 1 and "FAILED: interrupted" in out, out
    assert not [n for n in subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
                if n.startswith(tag + "-")]
    assert processes_in(inodes) == [], out
    assert not glob.glob(f"/dev/shm/pxb7342-*-{tag}-*")
    assert not glob.glob(f"/tmp/pxbmqttd-fleet-{tag}-*")
