# SPDX-License-Identifier: MIT
"""A page of docs/ run as it reads: its console block's commands, in a
network and mount namespace of the test's own (root mapped to the test's
user, loopback up, a /dev/shm of its own), so that no port and no
simulated card is anyone else's. The output of each step is told apart by
"@@@ NAME" lines."""

import re
import subprocess

import pytest


def blocks(page, kind):
    """The text of every ```KIND block of the page."""
    return re.findall(rf"```{kind}\n(.*?)```", page.read_text(), re.S)


def console_steps(page):
    """The page's first console block as (command, the lines it prints)."""
    steps = []
    for line in blocks(page, "console")[0].splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return steps


def prologue(bin_dirs, env=""):
    """The script's first lines: status 77 where the namespace cannot have
    its own /dev/shm or loopback; PATH starts with bin_dirs, PXB7342_CARD is
    unset."""
    return ["set -u",
            "mount -t tmpfs tmpfs /dev/shm && ip link set lo up || { echo @@@ no-namespace >&2; exit 77; }",
            f"export PATH={bin_dirs}:$PATH{' ' + env if env else ''}",
            "unset PXB7342_CARD"]


def step(name, command):
    """A step whose output (standard error too) follows "@@@ name"."""
    return f"echo '@@@ {name}'; {{\n{command}\n}} 2>&1"


def run_session(script, cwd, timeout=60, pid=False):
    """Runs the script's lines by sh in new network and mount namespaces
    (pid: a process namespace too, whose end takes every process started in
    it, also when the time is up); a skip where there are none. Returns the
    run and its output by step name."""
    unshare = ["unshare", "--net", "--mount"]
    if pid:
        unshare += ["--pid", "--fork", "--kill-child", "--mount-proc"]
    done = subprocess.run([*unshare, "--map-root-user", "sh", "-c", "\n".join(script)], cwd=cwd,
                          capture_output=True, text=True, timeout=timeout)
    # Only the prologue's own refusal is a skip: a 77 from a step is the
    # step's failure.
    if done.returncode == 77 and "@@@ no-namespace" in done.stderr:
        kinds = "network, mount and process" if pid else "network and mount"
        pytest.skip(f"no {kinds} namespace here: " + done.stderr)
    parts = re.split(r"^@@@ (\S+)\n", done.stdout, flags=re.M)
    return done, dict(zip(parts[1::2], parts[2::2]))
