# SPDX-License-Identifier: MIT
"""docs/web.md runs as it reads: its console session (the users file, the
server's first line) and its Python script, against pxbwebd on port 7342 on
the card "default" - in a network and mount namespace of their own, so that
neither the port nor the card is anyone else's."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import PXBSIM, PXBWEBD

PAGE = Path(__file__).resolve().parents[2] / "docs" / "web.md"


def blocks(kind):
    return re.findall(rf"```{kind}\n(.*?)```", PAGE.read_text(), re.S)


def session():
    """The console block as (command, the lines it prints)."""
    steps = []
    for line in blocks("console")[0].splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return steps


@pytest.mark.skipif(shutil.which("unshare") is None or shutil.which("ip") is None, reason="unshare or ip is missing")
def test_the_page_runs_as_written(tmp_path):
    steps = session()
    *setup, (server, server_lines) = steps
    assert server.startswith("pxbwebd ")
    (tmp_path / "script.py").write_text(blocks("python")[0])
    bin_dirs = f"{os.path.dirname(PXBWEBD)}:{os.path.dirname(PXBSIM)}"
    script = ["set -u",
              "mount -t tmpfs tmpfs /dev/shm && ip link set lo up || exit 77",
              f"export PATH={bin_dirs}:$PATH",
              "unset PXB7342_CARD"]
    for i, (command, _) in enumerate(setup):
        script.append(f"echo '@@@ {i}'; {{\n{command}\n}} 2>&1")
    script += [f"{server} >/dev/null 2>server.log & server=$!",
               "for i in $(seq 200); do grep -q listening server.log && break; sleep 0.05; done",
               "echo '@@@ python'; /usr/bin/python3 script.py 2>&1",
               "echo '@@@ show'; pxbsim show 2>&1",
               "kill $server; wait $server; echo '@@@ server'; cat server.log"]
    done = subprocess.run(["unshare", "--net", "--mount", "--map-root-user", "sh", "-c", "\n".join(script)],
                          cwd=tmp_path, capture_output=True, text=True, timeout=60)
    if done.returncode == 77:
        pytest.skip("no network and mount namespace here: " + done.stderr)
    assert done.returncode == 0, done.stdout + done.stderr
    parts = re.split(r"^@@@ (\S+)\n", done.stdout, flags=re.M)
    outputs = dict(zip(parts[1::2], parts[2::2]))
    for i, (command, shown) in enumerate(setup):
        assert outputs[str(i)].splitlines() == shown, command
    # Who the server runs as is the reader's own user.
    def anyone(line):
        return re.sub(r"; running as [^;]*;", "; running as ...;", line)

    assert anyone(outputs["server"].splitlines()[0]) == anyone(server_lines[0])
    assert outputs["python"].splitlines() == blocks("text")[0].splitlines()
    said = re.search(r"`pxbsim show` says `([^`]+)`", PAGE.read_text()).group(1)
    assert said in outputs["show"]
