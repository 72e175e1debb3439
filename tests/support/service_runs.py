# SPDX-License-Identifier: MIT
"""What the tests of the kit's network services (pxbmodbusd, pxbmqttd,
pxbwebd) share: a simulated card of the test's own with pxbsim as the
oracle, a service process whose log is a file the test reads, and fixtures
that end every card and process they made, also on failure. Each group's
conftest keeps what is its own (its server's command line, its clients)."""

import itertools
import json
import os
import re
import signal
import subprocess
import time

import pytest

PXBSIM = os.environ.get("PXBSIM", "pxbsim")

_names = itertools.count()


def node_modules(package):
    """The folder of PXB_NODE_MODULES (a colon list: this build's npm folder,
    then the sources' build/npm, where tools/kit.sh installs) that holds the
    npm package PACKAGE; "" where none does or there is no node."""
    import shutil
    if shutil.which("node") is None:
        return ""
    return next((d for d in os.environ.get("PXB_NODE_MODULES", "").split(":")
                 if d and os.path.isdir(os.path.join(d, package))), "")


def proc_status(pid):
    """The fields of /proc/PID/status (PID a number or "self"), each as its
    words: {"Uid": ["0", "0", "0", "0"], "Groups": [], ...}."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.split()
    return fields


def unique(prefix):
    """A name no other test of any running group has: PREFIX-PID-N."""
    return f"{prefix}-{os.getpid()}-{next(_names)}"


class SimCard:
    """A simulated card by name; preexec: pxbsim runs as the card's owner
    (for preexec_fn), None for the test's own user."""

    def __init__(self, name, preexec=None):
        self.name = name
        self.env = dict(os.environ, PXB7342_CARD=f"sim:{name}")
        self.preexec = preexec

    def pxbsim(self, *args, check=True):
        done = subprocess.run([PXBSIM, "--card", self.name, *args], capture_output=True, text=True,
                              timeout=30, preexec_fn=self.preexec)
        if check:
            assert done.returncode == 0, done.stderr
        return done.stdout

    def show(self):
        return json.loads(self.pxbsim("show", "--json"))

    def log(self):
        return json.loads(self.pxbsim("log", "--json"))

    def writes(self):
        return [e for e in self.log() if e["dir"] == "W"]


def made_cards(prefix, make=SimCard):
    """For a fixture (yield from): make(n=None) gives a new card reset by
    pxbsim (n: a list of n), named PREFIX-PID-N; all are removed at the end."""
    made = []

    def new(n=None):
        fresh = []
        for _ in range(1 if n is None else n):
            c = make(unique(prefix))
            made.append(c)  # removed even when its reset fails
            c.pxbsim("reset")
            fresh.append(c)
        return fresh[0] if n is None else fresh

    try:
        yield new
    finally:
        for c in made:
            c.pxbsim("remove", c.name, check=False)


def one_card(prefix, make=SimCard):
    """For a fixture (yield from): one new card, removed at the end."""
    cards = made_cards(prefix, make)
    new = next(cards)
    try:
        yield new()
    finally:
        cards.close()


class LoggedProcess:
    """A service started with its standard error in log_path; what = "server"
    or "agent", as the failures name it."""

    what = "server"

    def __init__(self, argv, log_path, **popen):
        self.log_path = log_path
        self.log_file = open(log_path, "w")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.log_file, **popen)

    def text(self):
        return self.log_path.read_text()

    def wait_log(self, pattern, timeout=10, count=1):
        """Waits until the log holds pattern count times; returns the last
        match. Fails when the process ends first or the time is up."""
        deadline = time.monotonic() + timeout
        while True:
            found = list(re.finditer(pattern, self.text()))
            if len(found) >= count:
                return found[count - 1]
            if self.process.poll() is not None or time.monotonic() > deadline:
                pytest.fail(f"no {pattern!r} in the {self.what}'s log (status {self.process.poll()}):\n"
                            + self.text())
            time.sleep(0.02)

    def stop(self):
        """SIGTERM: the process must still be running, and end with status 0."""
        assert self.process.poll() is None, f"the {self.what} ended by itself:\n{self.text()}"
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        self.log_file.close()
        assert status == 0, self.text()

    def terminate(self):
        """SIGTERM if it still runs; its status is not looked at."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
        self.log_file.close()

    def kill(self):
        """Ends the process if it still runs, whatever it is doing."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        self.log_file.close()


def started(make, end):
    """For a fixture (yield from): start(...) = make(...), kept; at the end
    end(each) for each one still running, then every one killed, also the
    others when an end fails."""
    made = []

    def start(*args, **kwargs):
        p = make(*args, **kwargs)
        made.append(p)
        return p

    try:
        yield start
        for p in made:
            if p.process.returncode is None:
                end(p)
    finally:
        for p in made:
            p.kill()
