# SPDX-License-Identifier: MIT
"""docs/mqtt.md's session runs as it reads: its commands, as written, in a
network, mount and process namespace of their own, so that port 1883, the
card "bench" and every process started are nobody else's and all end with
it. A mosquitto on 127.0.0.1:1883 stands for the one Debian's package
starts."""

import os
import shutil
from pathlib import Path

import pytest

from conftest import MOSQUITTO, PXBMQTTD, PXBSIM, PXBTEST
from doc_sessions import console_steps, prologue, run_session, step

PAGE = Path(__file__).resolve().parents[2] / "docs" / "mqtt.md"


@pytest.mark.skipif(shutil.which("unshare") is None or shutil.which("ip") is None
                    or shutil.which("mosquitto_rr") is None, reason="unshare, ip or mosquitto_rr is missing")
def test_docs_session(tmp_path):
    steps = console_steps(PAGE)
    assert len(steps) >= 8
    bin_dirs = ":".join(sorted({os.path.dirname(p) for p in (PXBMQTTD, PXBSIM, PXBTEST)}))
    (tmp_path / "broker.conf").write_text("listener 1883 127.0.0.1\nallow_anonymous true\nuser root\n")
    script = prologue(bin_dirs, env=f"HOME={tmp_path}")
    script += [f"{MOSQUITTO} -c broker.conf >broker.log 2>&1 &",
               "for i in $(seq 200); do mosquitto_pub -t up -m 1 2>/dev/null && break; sleep 0.05; done"]
    for i, (command, _) in enumerate(steps):
        if command.endswith("&"):
            script.append(f"echo '@@@ {i}'; {command} agent=$!")
        else:
            script.append(step(i, command))
    # The agent stops as the page says it does; the namespace's end takes the
    # broker (and, a test that times out, everything in it).
    script.append("kill $agent; wait $agent; echo \"@@@ status\"; echo $?")
    done, outputs = run_session(script, tmp_path, timeout=120, pid=True)
    log = (tmp_path / "agent.log").read_text() if (tmp_path / "agent.log").exists() else ""
    for i, (command, shown) in enumerate(steps):
        assert outputs.get(str(i), "").splitlines() == shown, f"{command}\n{done.stdout}{done.stderr}\n{log}"
    assert "connected to mqtt://127.0.0.1:1883" in log
    assert outputs["status"].strip() == "0", log
