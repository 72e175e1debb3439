# SPDX-License-Identifier: MIT
"""pxbmqttd as its users run it: a mosquitto broker of the test's own on a
free loopback port (never the system's), agents on simulated cards of the
test's own, independent clients (paho, mosquitto_sub/pub, npm's mqtt) as
the oracles, and pxbsim telling what the card holds."""

import json
import os
import pathlib
import pwd
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from service_runs import PXBSIM, LoggedProcess, made_cards, node_modules, one_card, started, unique  # noqa: E402, F401

PXBMQTTD = os.environ.get("PXBMQTTD", "pxbmqttd")
PXBTEST = os.environ.get("PXBTEST", "pxbtest")
NODE_MODULES = node_modules("mqtt")
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"

# Started by root, the agent runs as the kit's service user (pxb7342, else
# nobody) once its card is open: what it reads and writes must be that
# user's, as it would be on a station.
AS_ROOT = os.geteuid() == 0


def agent_user():
    if not AS_ROOT:
        return pwd.getpwuid(os.getuid())
    try:
        return pwd.getpwnam("pxb7342")
    except KeyError:
        return pwd.getpwnam("nobody")


def give_to_agent(path, mode=None):
    """path, owned by the user the agent runs as."""
    if mode is not None:
        os.chmod(path, mode)
    if AS_ROOT:
        user = agent_user()
        os.chown(path, user.pw_uid, user.pw_gid)
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(0.02)


class Broker:
    """mosquitto on 127.0.0.1, a free port, a config of the test's own."""

    def __init__(self, folder, extra="", tls=None, persistence=False):
        self.folder = folder
        self.port = free_port()
        self.conf = folder / f"mosquitto-{self.port}.conf"
        # Started by root, mosquitto becomes the user "mosquitto", who could
        # not read the test's files: it stays the test's own user instead.
        lines = [f"listener {self.port} 127.0.0.1", "log_dest stderr",
                 f"persistence true\npersistence_location {folder}/" if persistence else "persistence false",
                 f"user {pwd.getpwuid(os.getuid()).pw_name}",
                 "log_type error", "log_type warning", "log_type notice"]
        if tls:
            lines += [f"cafile {tls['ca']}", f"certfile {tls['cert']}", f"keyfile {tls['key']}"]
        if "password_file" not in extra and "allow_anonymous" not in extra:
            lines.append("allow_anonymous true")
        self.conf.write_text("\n".join(lines) + "\n" + extra)
        self.url = f"{'mqtts' if tls else 'mqtt'}://127.0.0.1:{self.port}"
        self.process = None
        self.start()

    def start(self):
        self.log = open(self.folder / f"mosquitto-{self.port}.log", "a")
        self.process = subprocess.Popen([MOSQUITTO, "-c", str(self.conf)], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)

        def listening():
            if self.process.poll() is not None:
                pytest.fail("mosquitto ended: " + (self.folder / f"mosquitto-{self.port}.log").read_text())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for("the broker to listen", listening)

    def stop(self, sig=signal.SIGTERM):
        if self.process and self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(timeout=10)
        self.process = None
        self.log.close()


class Agent(LoggedProcess):
    what = "agent"

    def __init__(self, card, broker_url, folder, station, args, name=None, wait=True, namespace_root=False):
        self.card = card
        self.station = station
        self.name = name or card.name
        self.base = f"pxb7342/{station}/{self.name}"
        self.spool = folder / f"spool-{station}-{self.name}"
        self.spool.mkdir(exist_ok=True)
        if namespace_root:
            os.chmod(self.spool, 0o2770)
        else:
            give_to_agent(self.spool, 0o2770)
        # namespace_root: root of a user namespace of its own, whom the agent
        # stays (there is no other user to become), as a rootless container's
        # agent would.
        argv = ["unshare", "--user", "--map-root-user"] if namespace_root else []
        argv += [PXBMQTTD, "--card", f"sim:{card.name}", "--broker", broker_url, "--station", station,
                "--spool", str(self.spool), "--pxbtest", PXBTEST, *args]
        if name:
            argv += ["--name", name]
        super().__init__(argv, folder / f"pxbmqttd-{station}-{self.name}-{unique('log')}.log")
        if wait:
            self.wait_log(r"connected to ")

    def publish_result(self, verdict, *args):
        return subprocess.run([PXBMQTTD, "publish-result", "--spool", str(self.spool), *args],
                              input=verdict, capture_output=True, text=True, timeout=30)


class Subscriber:
    """A paho client that keeps every message of its subscriptions."""

    def __init__(self, port, topics, v5=False, persistent=False):
        """persistent: a session the broker keeps (clean session off), and
        a client that connects again when the broker comes back."""
        import paho.mqtt.client as mqtt
        self.messages = queue.Queue()
        self.all = []
        self.lock = threading.Lock()
        protocol = mqtt.MQTTv5 if v5 else mqtt.MQTTv311
        self.client = mqtt.Client(client_id=unique("oracle"), protocol=protocol,
                                  clean_session=False if persistent else None if v5 else True)
        self.client.reconnect_delay_set(0.1, 0.5)
        connected = threading.Event()

        def on_connect(client, userdata, flags, rc, properties=None):
            for t in topics:
                client.subscribe(t, qos=1)
            connected.set()

        def on_message(client, userdata, message):
            with self.lock:
                self.all.append(message)
            self.messages.put(message)

        self.client.on_connect = on_connect
        self.client.on_message = on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        assert connected.wait(10), "the oracle could not connect"
        time.sleep(0.2)

    def mark(self):
        """Where the messages received so far end, for expect(since=)."""
        with self.lock:
            return len(self.all)

    def expect(self, topic, check=lambda payload: True, timeout=10, since=0):
        """The first message on topic, received after the mark since (0: any
        so far, retained ones too), whose payload (JSON, else text) passes
        check."""
        deadline = time.monotonic() + timeout
        at = since
        while True:
            with self.lock:
                fresh = self.all[at:]
                at = len(self.all)
            for m in fresh:
                if m.topic != topic:
                    continue
                try:
                    payload = json.loads(m.payload)
                except ValueError:
                    payload = m.payload.decode(errors="replace")
                if check(payload):
                    return payload
            if time.monotonic() > deadline:
                with self.lock:
                    seen = [(m.topic, m.payload) for m in self.all[-20:]]
                pytest.fail(f"no message on {topic} as expected; the last ones: {seen}")
            try:
                self.messages.get(timeout=0.05)
            except queue.Empty:
                pass

    def on(self, topic):
        with self.lock:
            return [m for m in self.all if m.topic == topic]

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def mosquitto_pub(port, topic, payload, *args):
    done = subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t", topic,
                           "-m", payload, *args], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done


def mosquitto_sub(port, topic, count, *args, timeout=10):
    """count messages of topic by mosquitto_sub -v, as lines "TOPIC PAYLOAD"."""
    done = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-v",
                           "-C", str(count), "-W", str(timeout), *args], capture_output=True, text=True,
                          timeout=timeout + 20)
    return done.stdout.splitlines()


@pytest.fixture
def card():
    yield from one_card("mqtt")


@pytest.fixture
def cards():
    """cards(n): n simulated cards, all removed at the end."""
    yield from made_cards("mqtt")


@pytest.fixture
def broker(tmp_path):
    """broker(extra_conf="", tls=None): a mosquitto of the test's own."""
    started = []

    def start(extra="", tls=None, persistence=False):
        b = Broker(tmp_path, extra, tls, persistence)
        started.append(b)
        return b
    yield start
    for b in started:
        if b.process is not None:
            b.stop()


@pytest.fixture
def agent_files():
    """A folder the agent's user may enter (a test's tmp_path is root's
    alone): spools, password files, certificates."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="pxbmqttd-test-"))
    os.chmod(folder, 0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def agent(tmp_path, agent_files):
    """agent(card, broker_url, *args, station="st1", name=None, wait=True)."""
    yield from started(lambda card, url, *args, station="st1", name=None, wait=True, namespace_root=False:
                       Agent(card, url, agent_files, station, list(args), name, wait, namespace_root),
                       Agent.kill)


@pytest.fixture
def subscriber():
    made = []

    def start(port, *topics, v5=False, persistent=False):
        s = Subscriber(port, topics, v5, persistent)
        made.append(s)
        return s
    yield start
    for s in made:
        s.close()


def node_client(script, timeout=20):
    """Runs a script of npm's mqtt client (mqtt in scope); its stdout, or a
    skip when npm's mqtt is not installed."""
    if not NODE_MODULES:
        pytest.skip("npm's mqtt is not installed (tools/kit.sh installs it under build/npm)")
    done = subprocess.run(["node", "-e", "const mqtt = require('mqtt');\n" + script], capture_output=True,
                          text=True, timeout=timeout, env=dict(os.environ, NODE_PATH=NODE_MODULES))
    assert done.returncode == 0, done.stderr
    return done.stdout
