# SPDX-License-Identifier: MIT
"""The page of the card on the network (docs/modbus.md) runs as it reads: its mbpoll
session and its pymodbus script, against pxbmodbusd on port 1502 on the
card "default" - in a network and mount namespace of their own, so that
neither the port nor the card is anyone else's."""

import os
import shutil
from pathlib import Path

import pytest

from conftest import PXBMODBUSD, PXBSIM
from doc_sessions import blocks, console_steps, prologue, run_session, step

PAGE = Path(__file__).resolve().parents[2] / "docs" / "modbus.md"


def lines(text):
    return [" ".join(line.split()) for line in text.splitlines() if line.strip()]


@pytest.mark.skipif(shutil.which("mbpoll") is None or shutil.which("unshare") is None
                    or shutil.which("ip") is None, reason="mbpoll, unshare or ip is missing")
def test_readme_network_section(tmp_path):
    steps = console_steps(PAGE)
    (tmp_path / "script.py").write_text(blocks(PAGE, "python")[0])
    script = prologue(f"{os.path.dirname(PXBMODBUSD)}:{os.path.dirname(PXBSIM)}")
    script += ["pxbmodbusd >/dev/null 2>server.log & server=$!",
               "for i in $(seq 200); do grep -q listening server.log && break; sleep 0.05; done"]
    script += [step(i, command) for i, (command, _) in enumerate(steps)]
    script += ["echo '@@@ python'; /usr/bin/python3 script.py 2>&1", "kill $server; wait $server"]
    done, outputs = run_session(script, tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    for i, (command, shown) in enumerate(steps):
        assert lines(outputs[str(i)]) == lines("\n".join(shown)), command
    assert f"`{outputs['python'].strip()}`" in PAGE.read_text()
