# SPDX-License-Identifier: MIT
"""The server under test as its users run it: pxbmodbusd on a simulated card
of the test's own, with pxbsim (show, log) telling what the card did."""

import itertools
import json
import os
import pwd
import re
import signal
import socket
import struct
import subprocess
import time

import pytest

PXBMODBUSD = os.environ.get("PXBMODBUSD", "pxbmodbusd")
PXBSIM = os.environ.get("PXBSIM", "pxbsim")
BASE = 0x2C0

_names = itertools.count()


def become(user):
    """For preexec_fn: the process becomes user (a pwd entry) for good."""
    os.setgroups([])
    os.setresgid(user.pw_gid, user.pw_gid, user.pw_gid)
    os.setresuid(user.pw_uid, user.pw_uid, user.pw_uid)


class Card:
    def __init__(self, name, user=None):
        self.name = name
        self.env = dict(os.environ, PXB7342_CARD=f"sim:{name}")
        # Another user's card, whose server and pxbsim run as that user.
        self.preexec = (lambda: become(user)) if user else None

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


class Server:
    def __init__(self, card, args, tmp_path, listen="127.0.0.1:0"):
        self.card = card
        # Where clients connect: the address listened on, loopback for any.
        self.host = {"[::]": "::1", "0.0.0.0": "127.0.0.1"}.get(listen.rsplit(":", 1)[0],
                                                                 listen.rsplit(":", 1)[0].strip("[]"))
        self.log_path = tmp_path / f"pxbmodbusd-{next(_names)}.log"
        self.log_file = open(self.log_path, "w")
        self.process = subprocess.Popen([PXBMODBUSD, "--listen", listen, *args], env=card.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.log_file, preexec_fn=card.preexec)
        try:
            line = self.wait_log(r"listening on (?:127\.0\.0\.1|0\.0\.0\.0|\[[0-9a-f:]+\]):(\d+)")
        except BaseException:
            self.kill()  # a server that never listened is ended too
            raise
        self.port = int(line.group(1))

    def text(self):
        return self.log_path.read_text()

    def wait_logged(self, pattern, count, timeout=5):
        """Waits until the log says pattern count times (see logged), at most
        timeout s (a count line comes once its second is over); returns how
        often it did."""
        deadline = time.monotonic() + timeout
        while (n := logged(self.text(), pattern)) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return n

    def wait_log(self, pattern, timeout=10, count=1):
        """Waits until the log holds pattern count times; returns the last match."""
        deadline = time.monotonic() + timeout
        while True:
            found = list(re.finditer(pattern, self.text()))
            if len(found) >= count:
                return found[count - 1]
            if self.process.poll() is not None or time.monotonic() > deadline:
                pytest.fail(f"no {pattern!r} in the server's log (status {self.process.poll()}):\n"
                            + self.text())
            time.sleep(0.02)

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

    def kill(self):
        """Ends the server if it still runs, whatever it is doing."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        self.log_file.close()

    def stop(self):
        """SIGTERM: the server must still be running, and end with status 0."""
        assert self.process.poll() is None, f"the server ended by itself:\n{self.text()}"
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        self.log_file.close()
        assert status == 0, self.text()


@pytest.fixture
def card():
    c = Card(f"modbus-{os.getpid()}-{next(_names)}")
    c.pxbsim("reset")
    yield c
    c.pxbsim("remove", c.name, check=False)


@pytest.fixture
def users_card():
    """A card of a user other than root, the server run as that user: when
    the tests run as root, nobody's (root's own server gives root up, and a
    card of root's that goes stays lost to it)."""
    user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    c = Card(f"modbus-{os.getpid()}-{next(_names)}", user)
    c.pxbsim("reset")
    yield c
    c.pxbsim("remove", c.name, check=False)


@pytest.fixture
def server(card, tmp_path):
    """server(*args) starts pxbmodbusd on the test's card (on=: another
    card); each is stopped, and must end cleanly, at the end of the test."""
    started = []

    def start(*args, on=None, listen="127.0.0.1:0"):
        s = Server(on or card, list(args), tmp_path, listen)
        started.append(s)
        return s

    yield start
    try:
        for s in started:
            if s.process.returncode is None:
                s.stop()
    finally:  # the others too when one did not end cleanly
        for s in started:
            s.kill()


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
