# SPDX-License-Identifier: MIT
"""The server under test as its users run it: pxbmodbusd on a simulated card
of the test's own, with pxbsim (show, log) telling what the card did."""

import os
import pwd
import re
import socket
import struct
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from service_runs import PXBSIM, LoggedProcess, SimCard, one_card, started, unique  # noqa: E402, F401

PXBMODBUSD = os.environ.get("PXBMODBUSD", "pxbmodbusd")
BASE = 0x2C0


def become(user):
    """For preexec_fn: the process becomes user (a pwd entry) for good."""
    os.setgroups([])
    os.setresgid(user.pw_gid, user.pw_gid, user.pw_gid)
    os.setresuid(user.pw_uid, user.pw_uid, user.pw_uid)


class Card(SimCard):
    def __init__(self, name, user=None):
        # Another user's card, whose server and pxbsim run as that user.
        super().__init__(name, (lambda: become(user)) if user else None)

    def writes_since(self, seq):
        """The port writes after the log entry seq, as (port offset, value)."""
        return [(e["port"] - BASE, e["value"]) for e in self.log() if e["seq"] > seq and e["dir"] == "W"]

    def last_seq(self):
        entries = self.log()
        return entries[-1]["seq"] if entries else 0


def logged(text, pattern):
    """How often a log says pattern (a regular expression a line starts
    with): its lines, and the lines that a count line says were held back."""
    lines = len(re.findall(rf"^(?:{pattern})", text, re.M))
    held = re.findall(rf"^… (\d+) more in the last second like: (?:{pattern})", text, re.M)
    return lines + sum(int(n) for n in held)


class Server(LoggedProcess):
    def __init__(self, card, args, tmp_path, listen="127.0.0.1:0"):
        self.card = card
        # Where clients connect: the address listened on, loopback for any.
        self.host = {"[::]": "::1", "0.0.0.0": "127.0.0.1"}.get(listen.rsplit(":", 1)[0],
                                                                 listen.rsplit(":", 1)[0].strip("[]"))
        super().__init__([PXBMODBUSD, "--listen", listen, *args], tmp_path / f"{unique('pxbmodbusd')}.log",
                         env=card.env, preexec_fn=card.preexec)
        try:
            line = self.wait_log(r"listening on (?:127\.0\.0\.1|0\.0\.0\.0|\[[0-9a-f:]+\]):(\d+)")
        except BaseException:
            self.kill()  # a server that never listened is ended too
            raise
        self.port = int(line.group(1))

    def wait_logged(self, pattern, count, timeout=5):
        """Waits until the log says pattern count times (see logged), at most
        timeout s (a count line comes once its second is over); returns how
        often it did."""
        deadline = time.monotonic() + timeout
        while (n := logged(self.text(), pattern)) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return n

    def target(self, source):
        """The server's address for a client at source: IPv6 from ::1, IPv4
        else (a server on [::] takes both)."""
        if ":" in source:
            return self.host
        return "127.0.0.1" if ":" in self.host else self.host

    def client(self, source="127.0.0.1"):
        from pymodbus.client import ModbusTcpClient
        c = ModbusTcpClient(self.target(source), port=self.port, source_address=(source, 0), timeout=5,
                            retries=0)
        assert c.connect()
        return c

    def raw(self, source="127.0.0.1"):
        s = socket.create_connection((self.target(source), self.port), timeout=5, source_address=(source, 0))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s


@pytest.fixture
def card():
    yield from one_card("modbus", Card)


@pytest.fixture
def users_card():
    """A card of a user other than root, the server run as that user: when
    the tests run as root, nobody's (root's own server gives root up, and a
    card of root's that goes stays lost to it)."""
    user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    yield from one_card("modbus", lambda name: Card(name, user))


@pytest.fixture
def server(card, tmp_path):
    """server(*args) starts pxbmodbusd on the test's card (on=: another
    card); each is stopped, and must end cleanly, at the end of the test."""
    yield from started(lambda *args, on=None, listen="127.0.0.1:0": Server(on or card, list(args), tmp_path, listen),
                       Server.stop)


def frame(function, payload, transaction=1, unit=1):
    """One Modbus TCP request, built here byte by byte."""
    pdu = bytes([function]) + payload
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu


def read_reply(sock):
    header = b""
    while len(header) < 6:
        chunk = sock.recv(6 - len(header))
        if not chunk:
            return b""
        header += chunk
    length = struct.unpack(">H", header[4:6])[0]
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            break
        body += chunk
    return header + body
