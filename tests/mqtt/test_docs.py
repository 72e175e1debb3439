# SPDX-License-Identifier: MIT
"""docs/mqtt.md's session runs as it reads: its commands, as written, in a
network, mount and process namespace of their own, so that port 1883, the
card "bench" and every process started are nobody else's and all end with
it. A mosquitto on 127.0.0.1:1883 stands for the one Debian's package
starts."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import MOSQUITTO, PXBMQTTD, PXBSIM, PXBTEST

PAGE = Path(__file__).resolve().parents[2] / "docs" / "mqtt.md"


def session():
    block = re.findall(r"```console\n(.*?)```", PAGE.read_text(), re.S)[0]
    steps = []
    for line in block.splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return steps


@pytest.mark.skipif(shutil.which("unshare") is None or shutil.which("ip") is None
                    or shutil.which("mosquitto_rr") is None, reason="unshare, ip or mosquitto_rr is missing")
def test_docs_session(tmp_path):
    steps = session()
    assert len(steps) >= 8
    bin_dirs = ":".join(sorted({os.path.dirname(p) for p in (PXBMQTTD, PXBSIM, PXBTEST)}))
    (tmp_path / "broker.conf").write_text("listener 1883 127.0.0.1\nallow_anonymous true\nuser root\n")
    script = ["set -u",
              "mount -t tmpfs tmpfs /dev/shm && ip link set lo up || exit 77",
              f"export PATH={bin_dirs}:$PATH HOME={tmp_path}",
              "unset PXB7342_CARD",
              f"{MOSQUITTO} -c broker.conf >broker.log 2>&1 &",
              "for i in $(seq 200); do mosquitto_pub -t up -m 1 2>/dev/null && break; sleep 0.05; done"]
    for i, (command, _) in enumerate(steps):
        if command.endswith("&"):
            script.append(f"echo '@@@ {i}'; {command} agent=$!")
        else:
            script.append(f"echo '@@@ {i}'; {{\n{command}\n}} 2>&1")
    # The agent stops as the page says it does; the namespace's end takes the
    # broker.
    script.append("kill $agent; wait $agent; echo \"@@@ status\"; echo $?")
    # --kill-child: a test that times out takes the namespace, and all in it, along.
    done = subprocess.run(["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                           "--map-root-user", "sh", "-c", "\n".join(script)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    if done.returncode == 77:
        pytest.skip("no network, mount and process namespace here: " + done.stderr)
    parts = re.split(r"^@@@ (\S+)\n", done.stdout, flags=re.M)
    outputs = dict(zip(parts[1::2], parts[2::2]))
    log = (tmp_path / "agent.log").read_text() if (tmp_path / "agent.log").exists() else ""
    for i, (command, shown) in enumerate(steps):
        assert outputs.get(str(i), "").splitlines() == shown, f"{command}\n{done.stdout}{done.stderr}\n{log}"
    assert "connected to mqtt://127.0.0.1:1883" in log
    assert outputs["status"].strip() == "0", log
