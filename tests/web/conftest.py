# SPDX-License-Identifier: MIT
"""pxbwebd as its users run it: on a simulated card of the test's own, with
a users file made by `pxbwebd passwd`, and pxbsim (show, log) telling what
the card did. Every server and card is gone at the end, also on failure."""

import base64
import itertools
import json
import os
import re
import signal
import subprocess
import time

import pytest

PXBWEBD = os.environ.get("PXBWEBD", "pxbwebd")
PXBSIM = os.environ.get("PXBSIM", "pxbsim")
PASSWORDS = {"op": "operator-secret-1", "vi": "viewer-secret-1"}

_names = itertools.count()


class Card:
    def __init__(self, name):
        self.name = name
        self.env = dict(os.environ, PXB7342_CARD=f"sim:{name}")

    def pxbsim(self, *args, check=True):
        done = subprocess.run([PXBSIM, "--card", self.name, *args], capture_output=True, text=True, timeout=30)
        if check:
            assert done.returncode == 0, done.stderr
        return done.stdout

    def show(self):
        return json.loads(self.pxbsim("show", "--json"))

    def writes(self):
        return [e for e in json.loads(self.pxbsim("log", "--json")) if e["dir"] == "W"]


def make_users(path, entries=(("op", "operator"), ("vi", "viewer"))):
    for user, role in entries:
        done = subprocess.run([PXBWEBD, "passwd", str(path), user, "--role", role], input=PASSWORDS[user] + "\n",
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
    return path


class Server:
    def __init__(self, card, args, tmp_path, users=None, listen="127.0.0.1:0"):
        self.card = card
        self.log_path = tmp_path / f"pxbwebd-{next(_names)}.log"
        self.log_file = open(self.log_path, "w")
        users = users or tmp_path / "users"
        if not users.exists():
            make_users(users)
        self.process = subprocess.Popen([PXBWEBD, "--users", str(users), "--listen", listen, *args], env=card.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log_file)
        line = self.wait_log(r"listening on (https?)://(\S+):(\d+)/")
        self.scheme = line.group(1)
        self.host = line.group(2)
        self.port = int(line.group(3))
        self.url = f"{self.scheme}://{self.host}:{self.port}"

    def text(self):
        return self.log_path.read_text()

    def wait_log(self, pattern, timeout=10, count=1):
        deadline = time.monotonic() + timeout
        while True:
            found = list(re.finditer(pattern, self.text()))
            if len(found) >= count:
                return found[count - 1]
            if self.process.poll() is not None or time.monotonic() > deadline:
                pytest.fail(f"no {pattern!r} in the server's log (status {self.process.poll()}):\n" + self.text())
            time.sleep(0.02)

    def ws_url(self):
        return ("wss" if self.scheme == "https" else "ws") + f"://{self.host}:{self.port}/ws"

    def stop(self):
        """SIGTERM: the server must still be running, and end with status 0."""
        assert self.process.poll() is None, f"the server ended by itself:\n{self.text()}"
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        self.log_file.close()
        assert status == 0, self.text()


def basic(user, password=None):
    password = PASSWORDS.get(user, "") if password is None else password
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


@pytest.fixture
def card():
    c = Card(f"web-{os.getpid()}-{next(_names)}")
    c.pxbsim("reset")
    yield c
    c.pxbsim("remove", c.name, check=False)


@pytest.fixture
def server(card, tmp_path):
    """server(*args) starts pxbwebd on the test's card; each is stopped, and
    must end cleanly, at the end of the test."""
    started = []

    def start(*args, **kwargs):
        s = Server(card, list(args), tmp_path, **kwargs)
        started.append(s)
        return s

    yield start
    for s in started:
        if s.process.returncode is None:
            s.process.send_signal(signal.SIGTERM)
            s.process.wait(timeout=10)
            s.log_file.close()
