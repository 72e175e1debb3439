# SPDX-License-Identifier: MIT
"""pxbwebd as its users run it: on a simulated card of the test's own, with
a users file made by `pxbwebd passwd`, and pxbsim (show, log) telling what
the card did. Every server and card is gone at the end, also on failure."""

import base64
import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from service_runs import PXBSIM, LoggedProcess, one_card, started, unique  # noqa: E402, F401

PXBWEBD = os.environ.get("PXBWEBD", "pxbwebd")
PASSWORDS = {"op": "operator-secret-1", "vi": "viewer-secret-1"}


def make_users(path, entries=(("op", "operator"), ("vi", "viewer"))):
    for user, role in entries:
        done = subprocess.run([PXBWEBD, "passwd", str(path), user, "--role", role], input=PASSWORDS[user] + "\n",
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
    return path


class Server(LoggedProcess):
    def __init__(self, card, args, tmp_path, users=None, listen="127.0.0.1:0"):
        self.card = card
        users = users or tmp_path / "users"
        if not users.exists():
            make_users(users)
        super().__init__([PXBWEBD, "--users", str(users), "--listen", listen, *args],
                         tmp_path / f"{unique('pxbwebd')}.log", env=card.env)
        try:
            line = self.wait_log(r"listening on (https?)://(\S+):(\d+)/")
        except BaseException:
            self.kill()  # a server that never listened is ended too
            raise
        self.scheme = line.group(1)
        self.host = line.group(2)
        self.port = int(line.group(3))
        self.url = f"{self.scheme}://{self.host}:{self.port}"

    def ws_url(self):
        return ("wss" if self.scheme == "https" else "ws") + f"://{self.host}:{self.port}/ws"


def basic(user, password=None):
    password = PASSWORDS.get(user, "") if password is None else password
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


@pytest.fixture
def card():
    yield from one_card("web")


@pytest.fixture
def server(card, tmp_path):
    """server(*args) starts pxbwebd on the test's card; each is stopped, and
    must end cleanly, at the end of the test."""
    yield from started(lambda *args, **kwargs: Server(card, list(args), tmp_path, **kwargs), Server.stop)
