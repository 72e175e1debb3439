# SPDX-License-Identifier: MIT
"""own_session.py COMMAND [ARG...]: runs COMMAND in a session of its own
and ends with its status. A process of that session still running when
COMMAND has ended (a server a test started and did not end) is named,
killed, and the status is then 1: no test leaves a process behind.

A process that made a session of its own (a program in a pseudo-terminal)
is not seen here; tools/leftovers.sh looks for those after the whole run.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys


def session_of(pid: str) -> int:
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        return int(fields[3])  # state, ppid, pgrp, session
    except (OSError, IndexError, ValueError):
        return -1


def left_in(session: int) -> list[tuple[int, str]]:
    left = []
    for pid in os.listdir("/proc"):
        if pid.isdigit() and int(pid) != os.getpid() and session_of(pid) == session:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    args = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                continue
            left.append((int(pid), args))
    return left


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    # Signals that end this runner (a test timeout) end the session too.
    command = subprocess.Popen(sys.argv[1:], start_new_session=True)

    def forward(number: int, _frame: object) -> None:
        os.killpg(command.pid, number)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, forward)
    status = command.wait()
    if status < 0:  # ended by a signal, as a shell shows it
        status = 128 - status
    left = left_in(command.pid)
    if not left:
        return status
    print(f"own_session.py: {len(left)} process(es) the tests started still ran after them, now killed:",
          file=sys.stderr)
    for pid, args in left:
        print(f"  {pid} {args}", file=sys.stderr)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return 1


if __name__ == "__main__":
    sys.exit(main())
