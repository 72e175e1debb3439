# SPDX-License-Identifier: MIT
"""The page of the card on the network (docs/modbus.md) runs as it reads: its mbpoll
session and its pymodbus script, against pxbmodbusd on port 1502 on the
card "default" - in a network and mount namespace of their own, so that
neither the port nor the card is anyone else's."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import PXBMODBUSD, PXBSIM

PAGE = Path(__file__).resolve().parents[2] / "docs" / "modbus.md"


def section():
    return PAGE.read_text()


def blocks(kind):
    return re.findall(rf"```{kind}\n(.*?)```", section(), re.S)


def session():
    """The console block as (command, the lines it prints)."""
    steps = []
    for line in blocks("console")[0].splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return steps


def lines(text):
    return [" ".join(line.split()) for line in text.splitlines() if line.strip()]


@pytest.mark.skipif(shutil.which("mbpoll") is None or shutil.which("unshare") is None
                    or shutil.which("ip") is None, reason="mbpoll, unshare or ip is missing")
def test_readme_network_section(tmp_path):
    steps = session()
    (tmp_path / "script.py").write_text(blocks("python")[0])
    bin_dirs = f"{os.path.dirname(PXBMODBUSD)}:{os.path.dirname(PXBSIM)}"
    script = ["set -u",
              "mount -t tmpfs tmpfs /dev/shm && ip link set lo up || exit 77",
              f"export PATH={bin_dirs}:$PATH",
              "unset PXB7342_CARD",
              "pxbmodbusd >/dev/null 2>server.log & server=$!",
              "for i in $(seq 200); do grep -q listening server.log && break; sleep 0.05; done"]
    for i, (command, _) in enumerate(steps):
        script.append(f"echo '@@@ {i}'; {{\n{command}\n}} 2>&1")
    script += ["echo '@@@ python'; /usr/bin/python3 script.py 2>&1", "kill $server; wait $server"]
    done = subprocess.run(["unshare", "--net", "--mount", "--map-root-user", "sh", "-c", "\n".join(script)],
                          cwd=tmp_path, capture_output=True, text=True, timeout=60)
    if done.returncode == 77:
        pytest.skip("no network and mount namespace here: " + done.stderr)
    assert done.returncode == 0, done.stdout + done.stderr
    parts = re.split(r"^@@@ (\S+)\n", done.stdout, flags=re.M)
    outputs = dict(zip(parts[1::2], parts[2::2]))
    for i, (command, shown) in enumerate(steps):
        assert lines(outputs[str(i)]) == lines("\n".join(shown)), command
    assert f"`{outputs['python'].strip()}`" in section()
