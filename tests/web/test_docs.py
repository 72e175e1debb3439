# SPDX-License-Identifier: MIT
"""docs/web.md runs as it reads: its console session (the users file, the
server's first line) and its Python script, against pxbwebd on port 7342 on
the card "default" - in a network and mount namespace of their own, so that
neither the port nor the card is anyone else's."""

import os
import re
import shutil
from pathlib import Path

import pytest

from conftest import PXBSIM, PXBWEBD
from doc_sessions import blocks, console_steps, prologue, run_session, step

PAGE = Path(__file__).resolve().parents[2] / "docs" / "web.md"


@pytest.mark.skipif(shutil.which("unshare") is None or shutil.which("ip") is None, reason="unshare or ip is missing")
def test_the_page_runs_as_written(tmp_path):
    steps = console_steps(PAGE)
    *setup, (server, server_lines) = steps
    assert server.startswith("pxbwebd ")
    (tmp_path / "script.py").write_text(blocks(PAGE, "python")[0])
    script = prologue(f"{os.path.dirname(PXBWEBD)}:{os.path.dirname(PXBSIM)}")
    script += [step(i, command) for i, (command, _) in enumerate(setup)]
    script += [f"{server} >/dev/null 2>server.log & server=$!",
               "for i in $(seq 200); do grep -q listening server.log && break; sleep 0.05; done",
               "echo '@@@ python'; /usr/bin/python3 script.py 2>&1",
               "echo '@@@ show'; pxbsim show 2>&1",
               "kill $server; wait $server; echo '@@@ server'; cat server.log"]
    done, outputs = run_session(script, tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    for i, (command, shown) in enumerate(setup):
        assert outputs[str(i)].splitlines() == shown, command
    # Who the server runs as is the reader's own user.
    def anyone(line):
        return re.sub(r"; running as [^;]*;", "; running as ...;", line)

    assert anyone(outputs["server"].splitlines()[0]) == anyone(server_lines[0])
    assert outputs["python"].splitlines() == blocks(PAGE, "text")[0].splitlines()
    said = re.search(r"`pxbsim show` says `([^`]+)`", PAGE.read_text()).group(1)
    assert said in outputs["show"]
