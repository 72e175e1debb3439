# SPDX-License-Identifier: MIT
"""Every face of the kit on one card: a kit program (didemo), pxbio, pxbtest,
pxbmodbusd, the C API and the Python package, each used as its user would.

* A simulated card removed under it (pxbsim remove): the next call fails,
  and no call after that is reported done.
* A name that names no card, from each source the face takes one from: the
  error line names that source (--card, PXB7342_CARD, the caller's argument).
* dev is a card kind every face accepts: on a machine without the driver the
  line says the node cannot be opened, naming the source, never "names no
  card".
"""

import ctypes
import json
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import termios
import fcntl
import time
import itertools

import pytest

PXBSIM = os.environ["PXBSIM"]
PXBIO = os.environ["PXBIO"]
PXBTEST = os.environ["PXBTEST"]
PXBMODBUSD = os.environ["PXBMODBUSD"]
DIDEMO = os.environ["DIDEMO"]
LIBRARY = os.environ["PXB7342_LIBRARY"]
# Every wait of the tests ends within this.
DEADLINE = 20
CALLS_AFTER = 20
CARD_LOST = 25

_names = itertools.count()


@pytest.fixture
def card():
    name = f"faces-{os.getpid()}-{next(_names)}"
    subprocess.run([PXBSIM, "--card", name, "reset"], check=True, capture_output=True, timeout=30)
    yield name
    subprocess.run([PXBSIM, "remove", name], capture_output=True, timeout=30)


def remove(name):
    done = subprocess.run([PXBSIM, "remove", name], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr


def env_with(**values):
    env = dict(os.environ)
    env.pop("PXB7342_CARD", None)
    env.update({k: v for k, v in values.items() if v is not None})
    return env


def card_log_reads(name):
    """How many port reads the card's log holds."""
    done = subprocess.run([PXBSIM, "--card", name, "log", "--json"], capture_output=True, text=True,
                          timeout=30)
    if done.returncode != 0:
        return 0
    return sum(1 for e in json.loads(done.stdout) if e["dir"] == "R")


def wait_until(what, condition):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.01)


# ---- sessions: a face opened on a card, one call at a time -----------------
# call() gives (done, text): done True when the face reported the call done.

class CApi:
    def __init__(self, name):
        self.lib = ctypes.CDLL(LIBRARY)
        self.lib.pxb7342_last_error.restype = ctypes.c_char_p
        self.lib.pxb7342_do_write.argtypes = [ctypes.c_void_p, ctypes.c_uint16]
        self.lib.pxb7342_close.argtypes = [ctypes.c_void_p]
        self.handle = ctypes.c_void_p()
        error = self.lib.pxb7342_open(name.encode(), 0, ctypes.byref(self.handle))
        assert error == 0, self.lib.pxb7342_last_error()
        self.word = 0

    def call(self):
        self.word ^= 0x0101
        error = self.lib.pxb7342_do_write(self.handle, self.word)
        return error == 0, f"{error} {self.lib.pxb7342_last_error().decode()}" if error else "ok"

    def close(self):
        self.lib.pxb7342_close(self.handle)


class Python:
    def __init__(self, name):
        import pxb7342
        self.module = pxb7342
        self.card = pxb7342.Card(name)
        self.word = 0

    def call(self):
        self.word ^= 0x0101
        try:
            self.card.do = self.word
            return True, "ok"
        except self.module.CardLostError as e:
            return False, str(e)

    def close(self):
        self.card.close()


class PxbioBatch:
    def __init__(self, name):
        self.process = subprocess.Popen([PXBIO, "--card", f"sim:{name}", "batch"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        bufsize=1)
        self.word = 0
        self.ended = False

    def call(self):
        self.word ^= 0x0101
        if self.ended:
            return False, "ended"
        try:
            self.process.stdin.write(f"do 0x{self.word:04X}\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            self.ended = True
            return False, "ended"
        line = self.process.stdout.readline()
        if not line:
            self.ended = True
            return False, "ended"
        return line.strip() == "ok", line.strip()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=DEADLINE)
        self.stderr = self.process.stderr.read()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except BrokenPipeError:
                pass


class Modbus:
    """pxbmodbusd on loopback, driven by pymodbus (holding register 6: the
    output word)."""

    def __init__(self, name):
        self.log = open(os.devnull, "w")
        self.process = subprocess.Popen([PXBMODBUSD, "--card", f"sim:{name}", "--listen", "127.0.0.1:0"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        assert found, line
        from pymodbus.client import ModbusTcpClient
        self.client = ModbusTcpClient("127.0.0.1", port=int(found.group(1)), timeout=5, retries=0)
        assert self.client.connect()
        self.word = 0

    def call(self):
        self.word ^= 0x0101
        reply = self.client.write_register(6, self.word)
        return not reply.isError(), str(reply)

    def close(self):
        self.client.close()
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=DEADLINE)
        self.process.stderr.close()


SESSIONS = {"C API": lambda name: CApi(f"sim:{name}"), "Python": lambda name: Python(f"sim:{name}"),
            "pxbio": PxbioBatch, "pxbmodbusd": Modbus}


# made_anew: another card is made under the name at once (pxbsim reset after
# pxbsim remove); the face's handle is still the card that was removed. The
# server is left out there: it opens the card by its name again after a
# loss, by design, so that it serves a card put back.
CASES = [(face, False) for face in SESSIONS] + [(face, True) for face in SESSIONS if face != "pxbmodbusd"]


@pytest.mark.parametrize("face,made_anew", CASES)
def test_a_card_removed_under_a_face_fails_its_next_call_and_every_call_after(face, made_anew, card):
    if face == "pxbmodbusd":
        pytest.importorskip("pymodbus")
    session = SESSIONS[face](card)
    try:
        for _ in range(3):
            done, text = session.call()
            assert done, text
        remove(card)
        if made_anew:
            subprocess.run([PXBSIM, "--card", card, "reset"], check=True, capture_output=True, timeout=30)
        answers = [session.call() for _ in range(CALLS_AFTER)]
    finally:
        session.close()
    assert not answers[0][0], f"the first call after the removal was reported done: {answers[0][1]}"
    done_after = [text for done, text in answers if done]
    assert done_after == [], f"{len(done_after)} of {CALLS_AFTER} calls after the removal reported done"
    # The failure says what happened to the card.
    if face in ("C API", "Python", "pxbmodbusd"):
        assert any("was removed while in use" in text or "exception" in text.lower() for _, text in answers), answers
    if face == "pxbio":
        assert "was removed while in use" in session.stderr, session.stderr
        assert session.process.returncode == 2


def running_program(argv, card, tty):
    """The program on the card, started; with tty a pseudo-terminal of 80x25
    as its standard input and output, standard error apart."""
    env = env_with(PXB7342_CARD=f"sim:{card}", TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    if not tty:
        return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True), None
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    process = subprocess.Popen(argv, env=env, stdin=slave, stdout=slave, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    os.close(slave)
    os.set_blocking(master, False)
    return process, master


@pytest.mark.parametrize("face,argv,tty", [
    ("kit program", [DIDEMO], True),
    ("pxbtest", [PXBTEST, "--json", "--repeat", "100000000"], False),
])
def test_a_card_removed_under_a_running_program_ends_it_with_the_line_and_no_report_of_success(
        face, argv, tty, card):
    process, master = running_program(argv, card, tty)
    try:
        def reading():
            if master is not None:
                try:
                    os.read(master, 65536)
                except (BlockingIOError, OSError):
                    pass
            assert process.poll() is None, process.stderr.read()
            return card_log_reads(card) > 0
        wait_until(f"{face} to read the card", reading)
        remove(card)
        deadline = time.monotonic() + DEADLINE
        while process.poll() is None and time.monotonic() < deadline:
            if master is not None:
                try:
                    os.read(master, 65536)
                except (BlockingIOError, OSError):
                    pass
            time.sleep(0.01)
        assert process.poll() is not None, f"{face} goes on without its card"
        err = process.stderr.read()
        out = process.stdout.read() if process.stdout else ""
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=DEADLINE)
        if master is not None:
            os.close(master)
    assert process.returncode == 2, (process.returncode, err)
    assert re.search(rf'simulated card "{re.escape(card)}" .*was removed while in use', err), err
    # pxbtest: no report at all rather than one that says the card passed.
    assert '"passed"' not in out and "PASS" not in out, out


# ---- names ---------------------------------------------------------------

def run(argv, **env):
    return subprocess.run(argv, env=env_with(**env), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=DEADLINE)


def api_open_line(name, env_card):
    """pxb7342_open(name) in a process of its own: (code, last error)."""
    source = ("import ctypes, sys\n"
              f"lib = ctypes.CDLL({LIBRARY!r})\n"
              "lib.pxb7342_last_error.restype = ctypes.c_char_p\n"
              "h = ctypes.c_void_p()\n"
              "name = sys.argv[1].encode() if len(sys.argv) > 1 else None\n"
              "code = lib.pxb7342_open(name, 0, ctypes.byref(h))\n"
              "print(code, lib.pxb7342_last_error().decode())\n")
    done = run([sys.executable, "-c", source, *([] if name is None else [name])], PXB7342_CARD=env_card)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def python_open_line(name, env_card):
    source = ("import sys, pxb7342\n"
              "try:\n"
              "    pxb7342.Card(sys.argv[1] if len(sys.argv) > 1 else None)\n"
              "except pxb7342.Error as e:\n"
              "    print(type(e).__name__, e)\n")
    done = run([sys.executable, "-c", source, *([] if name is None else [name])], PXB7342_CARD=env_card,
               PYTHONPATH=os.environ.get("PYTHONPATH", ""))
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def tool_line(argv, option, env_card):
    """The tool's one line on standard error, with --card option or the
    variable; its exit status must be 2."""
    done = run([argv[0], *(["--card", option] if option is not None else []), *argv[1:]], PXB7342_CARD=env_card)
    assert done.returncode == 2, (done.returncode, done.stdout, done.stderr)
    return done.stderr.splitlines()[0] if done.stderr else ""


TOOLS = {"pxbio": [PXBIO, "di"], "pxbtest": [PXBTEST], "pxbmodbusd": [PXBMODBUSD, "--listen", "127.0.0.1:0"],
         "kit program": [DIDEMO]}


def line_of(face, source, value):
    """What the face says when its card, from source, is value."""
    if face == "C API":
        return api_open_line(value if source == "caller" else None, value if source == "environment" else None)
    if face == "Python":
        return python_open_line(value if source == "caller" else None,
                                value if source == "environment" else None)
    return tool_line(TOOLS[face], value if source == "option" else None,
                     value if source == "environment" else None)


# Each face with each source it takes a card from, and how that source is
# named at the start of an error line.
SOURCES = [(face, source) for face in ("pxbio", "pxbtest", "pxbmodbusd") for source in ("option", "environment")]
SOURCES += [("kit program", "environment")]
SOURCES += [(face, source) for face in ("C API", "Python") for source in ("caller", "environment")]
NAMED = {"option": '--card "{}"', "environment": 'PXB7342_CARD="{}"', "caller": 'card "{}"'}
NAMED_AS_GIVEN = {"option": "--card {}", "environment": "PXB7342_CARD={}", "caller": 'card "{}"'}


@pytest.mark.parametrize("face,source", SOURCES)
def test_a_bad_name_is_refused_naming_its_source(face, source):
    line = line_of(face, source, "bogus")
    assert NAMED[source].format("bogus") in line, line
    assert "names no card" in line, line
    if face == "C API":
        assert line.startswith("20 "), line
    if face == "Python":
        assert line.startswith("CardNameError "), line


@pytest.mark.parametrize("face,source", SOURCES)
def test_dev_is_a_card_every_face_takes(face, source):
    if os.path.exists("/dev/pxb7342-3"):
        pytest.skip("this machine has the driver's card 3")
    line = line_of(face, source, "dev:3")
    assert "names no card" not in line, line
    assert f"{NAMED_AS_GIVEN[source].format('dev:3')}: cannot open /dev/pxb7342-3" in line, line
