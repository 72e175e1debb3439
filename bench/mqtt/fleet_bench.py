#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A fleet of pxbmqttd agents on one broker over a slow network (a
benchmark, not a test: it prints figures). Run as root:

  /usr/bin/python3 bench/mqtt/fleet_bench.py BUILD_DIR [--agents 200] [--delay 20] ...

Each agent (a simulated card of its own, a named station) runs in a network
namespace of its own; every namespace hangs on one bridge, the broker
(mosquitto) in a namespace of its own on the same bridge. Each agent's link
goes through a vde_switch and a wirefilter that delays both directions by
--delay ms:

  agent eth0 -veth- [bridge hN: tap aN] = vde_switch = wirefilter = [tap bN: bridge br0] -veth- broker

All of it lives in namespaces the run makes (names pxf<pid>-*) and in one
private /16 used only inside them (10.201.0.0/16), with static ARP entries.
The run measures, with the link's own round trip (a TCP handshake, idle and
under load) as the baseline:
  1. the agents' start: time until the collector has every station online,
     mosquitto's RSS per connected agent;
  2. input changes on every card at --rate changes/s: messages/s at one
     collector, end-to-end latency (a card's output word written through
     the card API, its loopback bringing it to the inputs, until the
     collector has that word on the station's di) p50/p99;
  3. verdicts handed over on every station, then the broker restarted with
     more handed over while it is down and every input changed: every
     station's verdicts arrive (first copies in the order handed over),
     duplicates counted (QoS 1 resends and retained copies apart), every
     station's last inputs arrive;
  4. every agent killed with SIGKILL: every station's will (online false).
Everything it made (namespaces, bridges, taps, vde_switch, wirefilter,
broker, agents, cards, files) is removed at the end, also on a failure or
Ctrl-C.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

NET = "10.201"  # the /16 of the run, used inside its namespaces only
BROKER_IP = f"{NET}.0.1"
BROKER_MAC = "02:00:0a:c9:00:01"
CLONE_NEWNET = 0x40000000
libc = ctypes.CDLL(None, use_errno=True)


def agent_ip(i):
    return f"{NET}.{1 + (i - 1) // 250}.{1 + (i - 1) % 250}"


def agent_mac(i):
    return f"02:00:0a:c9:{1 + (i - 1) // 250:02x}:{1 + (i - 1) % 250:02x}"


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))] if values else float("nan")


def enter_netns(name):
    """Moves the calling thread (only) into namespace name."""
    fd = os.open(f"/run/netns/{name}", os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"setns {name}")
    finally:
        os.close(fd)


def in_thread_of(name, work):
    """work() run in a thread in namespace name; its result."""
    out = {}

    def run():
        try:
            enter_netns(name)
            out["value"] = work()
        except BaseException as e:  # handed to the caller
            out["error"] = e
    t = threading.Thread(target=run)
    t.start()
    t.join()
    if "error" in out:
        raise out["error"]
    return out["value"]


def cpu_s(pid):
    """User + system CPU time of pid (all its threads), s."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Collector:
    """One paho client in the broker's namespace: QoS 1, a session the broker
    keeps (so that nothing published while it reconnects is lost to it),
    subscribed once, as a line's collector is."""

    def __init__(self, netns, topics):
        self.messages = []  # (monotonic ns, topic, payload bytes, retain)
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.connects = 0
        self.topics = topics
        self.thread = threading.Thread(target=self.run, args=(netns,), daemon=True)
        self.thread.start()
        if not self.connected.wait(15):
            raise RuntimeError("the collector could not connect to the broker")

    def run(self, netns):
        import paho.mqtt.client as mqtt
        enter_netns(netns)
        self.client = mqtt.Client(client_id=f"fleet-collector-{os.getpid()}", clean_session=False)
        self.client.reconnect_delay_set(0.1, 0.5)
        self.client.max_queued_messages_set(0)

        def on_connect(client, userdata, flags, rc):
            self.connects += 1
            if not flags.get("session present"):
                client.subscribe([(t, 1) for t in self.topics])
            self.connected.set()

        def on_message(client, userdata, m):
            now = time.monotonic_ns()
            with self.lock:
                self.messages.append((now, m.topic, m.payload, m.retain))

        self.client.on_connect = on_connect
        self.client.on_message = on_message
        self.client.connect(BROKER_IP, 1883, keepalive=30)
        self.client.loop_forever(retry_first_connection=True)

    def since(self, mark):
        with self.lock:
            return self.messages[mark:]

    def mark(self):
        with self.lock:
            return len(self.messages)

    def close(self):
        try:
            self.client.disconnect()
        except Exception:
            pass
        self.thread.join(10)


class Fleet:
    """Everything the run makes, and its removal (close(): always, once)."""

    def __init__(self, build, n, delay_ms):
        self.build, self.n, self.delay_ms = build, n, delay_ms
        self.tag = f"pxf{os.getpid()}"
        self.hub, self.broker_ns = f"{self.tag}-hub", f"{self.tag}-brk"
        self.agent_ns = [f"{self.tag}-a{i:03d}" for i in range(1, n + 1)]
        self.namespaces = []
        self.work = tempfile.mkdtemp(prefix=f"pxbmqttd-fleet-{self.tag}-")
        os.chmod(self.work, 0o755)
        self.cards = []
        self.agents = {}  # i -> Popen
        self.broker = None
        self.collector = None
        self.pxbsim = f"{build}/bin/pxbsim"
        self.pxbmqttd = f"{build}/bin/pxbmqttd"

    # --- the network ---------------------------------------------------------------

    def ip(self, *args, input=None, netns=None):
        argv = ["ip"] + (["-n", netns] if netns else []) + list(args)
        done = subprocess.run(argv, input=input, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(argv[:6])}...: {done.stderr.strip()}")

    def make_network(self):
        names = [self.hub, self.broker_ns] + self.agent_ns
        for name in names:
            self.ip("netns", "add", name)
            self.namespaces.append(name)
        # No IPv6 chatter (router solicitations, DAD) on hundreds of links.
        with ThreadPoolExecutor(16) as pool:
            list(pool.map(lambda name: in_thread_of(name, self.quiet_ipv6), names))
        hub = ["link add br0 type bridge", "link set br0 up",
               f"link add vbrk type veth peer name eth0 netns {self.broker_ns}", "link set vbrk master br0 up"]
        for i in range(1, self.n + 1):
            hub += [f"link add h{i} type bridge", f"link set h{i} up",
                    f"link add v{i} type veth peer name eth0 netns {self.agent_ns[i - 1]}",
                    f"link set v{i} master h{i} up",
                    f"tuntap add a{i} mode tap", f"link set a{i} master h{i} up",
                    f"tuntap add b{i} mode tap", f"link set b{i} master br0 up"]
        self.ip("-batch", "-", input="\n".join(hub) + "\n", netns=self.hub)
        broker = [f"link set eth0 address {BROKER_MAC}", f"addr add {BROKER_IP}/16 dev eth0", "link set eth0 up",
                  "link set lo up"]
        broker += [f"neigh replace {agent_ip(i)} lladdr {agent_mac(i)} dev eth0 nud permanent"
                   for i in range(1, self.n + 1)]
        self.ip("-batch", "-", input="\n".join(broker) + "\n", netns=self.broker_ns)

        def agent_side(i):
            self.ip("-batch", "-", netns=self.agent_ns[i - 1], input="\n".join([
                f"link set eth0 address {agent_mac(i)}", f"addr add {agent_ip(i)}/16 dev eth0",
                "link set eth0 up", "link set lo up",
                f"neigh replace {BROKER_IP} lladdr {BROKER_MAC} dev eth0 nud permanent"]) + "\n")
        with ThreadPoolExecutor(16) as pool:
            list(pool.map(agent_side, range(1, self.n + 1)))
        # The delay: a vde hub on tap aN, a wirefilter between it and tap bN.
        os.mkdir(f"{self.work}/vde")

        def delay_link(i):
            sock = f"{self.work}/vde/s{i}"
            with open(f"{sock}.log", "w") as log:
                subprocess.run(["ip", "netns", "exec", self.hub, "vde_switch", "--daemon", "--hub", "--tap", f"a{i}",
                                "--sock", sock, "--pidfile", f"{sock}.pid"], stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, check=True, timeout=30)
            deadline = time.monotonic() + 10
            while not os.path.exists(f"{sock}/ctl"):
                if time.monotonic() > deadline:
                    raise RuntimeError(f"vde_switch {i} made no socket")
                time.sleep(0.01)
            with open(f"{self.work}/vde/w{i}.log", "w") as log:
                subprocess.run(["ip", "netns", "exec", self.hub, "setsid", "-f", "sh", "-c",
                                f"echo $$ > {self.work}/vde/w{i}.pgid; "
                                f"sleep infinity | wirefilter -v {sock}:tap://b{i} -d {self.delay_ms}"],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)
        with ThreadPoolExecutor(16) as pool:
            list(pool.map(delay_link, range(1, self.n + 1)))

    @staticmethod
    def quiet_ipv6():
        for what in ("all", "default"):
            with open(f"/proc/sys/net/ipv6/conf/{what}/disable_ipv6", "w") as f:
                f.write("1")

    def round_trip_ms(self, agents, count=5):
        """TCP handshakes from the namespaces of the agents given to the
        broker's port: the link's round trip, ms."""
        def from_agent(i):
            def work():
                times = []
                for _ in range(count):
                    t0 = time.monotonic()
                    with socket.create_connection((BROKER_IP, 1883), timeout=10):
                        times.append((time.monotonic() - t0) * 1000)
                    time.sleep(0.02)
                return times
            return in_thread_of(self.agent_ns[i - 1], work)
        with ThreadPoolExecutor(len(agents)) as pool:
            return [t for ts in pool.map(from_agent, agents) for t in ts]

    # --- the broker, cards, agents --------------------------------------------------

    def start_broker(self):
        conf = f"{self.work}/mosquitto.conf"
        if not os.path.exists(conf):
            os.mkdir(f"{self.work}/broker")
            with open(conf, "w") as f:
                f.write(f"listener 1883 {BROKER_IP}\nallow_anonymous true\n"
                        f"persistence true\npersistence_location {self.work}/broker/\nautosave_interval 0\n"
                        "user root\nmax_queued_messages 0\nmax_inflight_messages 100\nsys_interval 1\n"
                        f"log_dest file {self.work}/broker/mosquitto.log\nlog_type error\nlog_type warning\n"
                        "log_type notice\nconnection_messages false\n")
        self.broker = subprocess.Popen(["ip", "netns", "exec", self.broker_ns, shutil.which("mosquitto") or
                                        "/usr/sbin/mosquitto", "-c", conf],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection((BROKER_IP, 1883), timeout=1).close()
                return True
            except OSError:
                return False
        deadline = time.monotonic() + 15
        while not in_thread_of(self.broker_ns, listening):
            if self.broker.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("mosquitto did not start: see " + conf)
            time.sleep(0.05)

    def stop_broker(self):
        self.broker.send_signal(signal.SIGTERM)
        self.broker.wait(timeout=30)

    def make_cards(self):
        def make(i):
            name = f"{self.tag}-st{i:03d}"
            subprocess.run([self.pxbsim, "--card", name, "reset"], check=True, capture_output=True, timeout=30)
            return name
        with ThreadPoolExecutor(16) as pool:
            self.cards = list(pool.map(make, range(1, self.n + 1)))

    def station(self, i):
        return f"line{1 + (i - 1) // 50}-st{i:03d}"

    def spool(self, i):
        return f"{self.work}/spool-{i}"

    def start_agent(self, i):
        os.mkdir(self.spool(i))
        os.chmod(self.spool(i), 0o2777)
        log = open(f"{self.work}/agent-{i}.log", "w")
        # The root of a user namespace of its own: the agent stays the user
        # of the card it is given (no service user to become).
        self.agents[i] = subprocess.Popen(
            ["ip", "netns", "exec", self.agent_ns[i - 1], "unshare", "--user", "--map-root-user", self.pxbmqttd,
             "--card", f"sim:{self.cards[i - 1]}", "--broker", f"mqtt://{BROKER_IP}:1883",
             "--station", self.station(i), "--name", "card", "--spool", self.spool(i)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        log.close()

    def hand_over(self, i, serial, verdict):
        done = subprocess.run([self.pxbmqttd, "publish-result", "--spool", self.spool(i), "--serial", serial],
                              input=verdict, capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"publish-result on station {i}: {done.stderr.strip()}")

    # --- removal -------------------------------------------------------------------

    def processes_in_namespaces(self, names=None):
        """Every process (but this one) in the namespaces named (default: all
        of the run's)."""
        mine = set()
        for name in self.namespaces if names is None else names:
            try:
                st = os.stat(f"/run/netns/{name}")
                mine.add((st.st_dev, st.st_ino))
            except OSError:
                pass
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                st = os.stat(f"/proc/{entry}/ns/net")
            except OSError:
                continue
            if (st.st_dev, st.st_ino) in mine:
                found.append(int(entry))
        return found

    def close(self):
        if self.collector:
            self.collector.close()
        for p in list(self.agents.values()) + ([self.broker] if self.broker else []):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in list(self.agents.values()) + ([self.broker] if self.broker else []):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        vde = f"{self.work}/vde"
        if os.path.isdir(vde):
            for f in os.listdir(vde):
                try:
                    with open(f"{vde}/{f}") as pf:
                        pid = int(pf.read().strip() or 0)
                except (OSError, ValueError):
                    continue
                if pid <= 1:
                    continue
                try:
                    if f.endswith(".pgid"):
                        os.killpg(pid, signal.SIGTERM)  # sh, sleep and wirefilter
                    elif f.endswith(".pid"):
                        os.kill(pid, signal.SIGTERM)  # vde_switch
                except ProcessLookupError:
                    pass
        # Whatever is left in the run's namespaces (none, normally).
        deadline = time.monotonic() + 10
        while (left := self.processes_in_namespaces()) and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.2 if left else 0)
        for name in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", name], capture_output=True, timeout=60)
        for name in self.cards:
            subprocess.run([self.pxbsim, "remove", name], capture_output=True, timeout=30)
        shutil.rmtree(self.work, ignore_errors=True)


def open_cards(build, names):
    lib = ctypes.CDLL(f"{build}/lib/libpxb7342.so")
    lib.pxb7342_open.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p)]
    lib.pxb7342_do_write.argtypes = [ctypes.c_void_p, ctypes.c_int]
    handles = []
    for name in names:
        h = ctypes.c_void_p()
        if lib.pxb7342_open(f"sim:{name}".encode(), 1, ctypes.byref(h)) != 0:
            raise RuntimeError(f"cannot open card {name}")
        handles.append(h)
    return lib, handles


def word_of_round(r):
    return 1 + r % 254  # within the low port: one change a write


def write_cards(build, rate, rounds, names):
    """The card writer, a process of its own (the collector's Python is
    not its rival for the interpreter): every card's output word, card
    after card, rate writes a second, rounds times; prints when each was
    written (monotonic ns) and its own CPU time as JSON."""
    lib, handles = open_cards(build, names)
    interval = 1 / rate
    written = [[0] * rounds for _ in names]
    next_at = time.monotonic()
    for r in range(rounds):
        word = word_of_round(r)
        for i, h in enumerate(handles):
            now = time.monotonic()
            if next_at > now:
                time.sleep(next_at - now)
            next_at += interval
            written[i][r] = time.monotonic_ns()
            lib.pxb7342_do_write(h, word)
    json.dump({"written": written, "cpu": time.process_time()}, sys.stdout)
    sys.stdout.flush()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--write-cards":
        build, rate, rounds = sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
        write_cards(build, rate, rounds, sys.argv[5:])
        return
    parser = argparse.ArgumentParser(description="pxbmqttd fleet benchmark (root)")
    parser.add_argument("build")
    parser.add_argument("--agents", type=int, default=200)
    parser.add_argument("--delay", type=int, default=20, help="ms each way on each agent's link")
    parser.add_argument("--rate", type=float, default=1000, help="input changes a second over the fleet")
    parser.add_argument("--seconds", type=float, default=10, help="of input changes")
    parser.add_argument("--results", type=int, default=3, help="verdicts a station, broker up")
    parser.add_argument("--spooled", type=int, default=5, help="verdicts a station, broker down")
    parser.add_argument("--down", type=float, default=5, help="s the broker is down")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("fleet_bench.py: run as root (it makes network namespaces)")
    if not 1 <= args.agents <= 1000:
        sys.exit("fleet_bench.py: --agents 1-1000")
    for tool in ("vde_switch", "wirefilter", "mosquitto"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            sys.exit(f"fleet_bench.py: no {tool} (vde2, mosquitto)")
    build = os.path.abspath(args.build)
    n = args.agents
    # Preloaded sanitizer runtimes (a sanitizer build's libpxb7342) are this
    # process's alone, not the programs it starts.
    preload = os.environ.pop("LD_PRELOAD", None)

    def stop(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stop)

    fleet = Fleet(build, n, args.delay)
    failures = []
    try:
        t = time.monotonic()
        fleet.make_network()
        fleet.make_cards()
        fleet.start_broker()
        print(f"{n} namespaces on one bridge, {args.delay} ms each way on every agent's link, set up in "
              f"{time.monotonic() - t:.1f} s")
        idle_rtt = fleet.round_trip_ms(list(range(1, min(n, 10) + 1)))
        print(f"link round trip (TCP handshake), idle: p50 {percentile(idle_rtt, 50):.1f} ms, "
              f"max {max(idle_rtt):.1f} ms")
        col = fleet.collector = Collector(fleet.broker_ns, ["pxb7342/#", "$SYS/broker/retained messages/count",
                                                          "$SYS/broker/clients/connected"])
        time.sleep(1.5)
        rss0 = rss_kib(fleet.broker.pid)

        # 1. The agents' start.
        bases = {i: f"pxb7342/{fleet.station(i)}/card" for i in range(1, n + 1)}
        topic_of = {f"{bases[i]}/online": i for i in range(1, n + 1)}

        def online_seen(since, value):
            return {topic_of[t] for _, t, p, _ in col.since(since) if t in topic_of and p == value}
        t = time.monotonic()
        for i in range(1, n + 1):
            fleet.start_agent(i)
        deadline = time.monotonic() + 120
        while len(online_seen(0, b"true")) < n and time.monotonic() < deadline:
            dead = [i for i, p in fleet.agents.items() if p.poll() is not None]
            if dead:
                raise RuntimeError(f"agent {dead[0]} ended: " + open(f"{fleet.work}/agent-{dead[0]}.log").read())
            time.sleep(0.1)
        up = len(online_seen(0, b"true"))
        print(f"agents started: {up} of {n} online at the collector {time.monotonic() - t:.1f} s after the first "
              f"was started")
        if up < n:
            failures.append(f"only {up} of {n} agents came online")
        time.sleep(2)
        rss1 = rss_kib(fleet.broker.pid)
        print(f"mosquitto RSS: {rss0} KiB with the collector alone, {rss1} KiB with {n} agents connected and "
              f"their state retained: {(rss1 - rss0) / n:.1f} KiB an agent")

        # 2. Input changes at a steady rate, every card in turn.
        lib, opened = open_cards(build, fleet.cards)
        handles = {i: opened[i - 1] for i in range(1, n + 1)}
        di_of = {f"{bases[i]}/di": i for i in range(1, n + 1)}
        rounds = max(1, int(args.rate * args.seconds / n))
        mark = col.mark()
        loaded_rtt = []
        rtt_thread = threading.Thread(
            target=lambda: loaded_rtt.extend(fleet.round_trip_ms(list(range(1, min(n, 10) + 1)), 10)))
        t0 = time.monotonic()
        links = fleet.processes_in_namespaces([fleet.hub])  # vde_switch, wirefilter

        def cpu_now():
            def total(pids):
                t = 0.0
                for pid in pids:
                    try:
                        t += cpu_s(pid)
                    except OSError:
                        pass
                return t
            return (cpu_s(fleet.broker.pid), cpu_s(os.getpid()), total(p.pid for p in fleet.agents.values()),
                    total(links))
        cpu0 = cpu_now()
        rtt_thread.start()
        writer = subprocess.run([sys.executable, os.path.abspath(__file__), "--write-cards", build,
                                 str(args.rate), str(rounds), *fleet.cards], capture_output=True, text=True,
                                timeout=args.seconds * 10 + 60,
                                env=dict(os.environ, **({"LD_PRELOAD": preload} if preload else {})))
        if writer.returncode != 0:
            raise RuntimeError("the card writer failed: " + writer.stderr.strip())
        report = json.loads(writer.stdout)
        written = {(i, r): report["written"][i - 1][r] for i in range(1, n + 1) for r in range(rounds)}
        rtt_thread.join()
        last_word = word_of_round(rounds - 1)

        def last_inputs_in(since):
            got = set()
            for _, t, p, _ in col.since(since):
                if t in di_of and json.loads(p)["word"] == last_word:
                    got.add(di_of[t])
            return got
        deadline = time.monotonic() + 60
        while len(last_inputs_in(mark)) < n and time.monotonic() < deadline:
            time.sleep(0.1)
        cpu1 = cpu_now()
        busy = time.monotonic() - t0
        window = col.since(mark)
        first_at, last_at = window[0][0] if window else 0, window[-1][0] if window else 0
        latencies, seen_rounds = [], {}
        for at, t, p, _ in window:
            if t in di_of:
                i = di_of[t]
                word = json.loads(p)["word"]
                r = seen_rounds.get(i, -1) + 1
                # The round whose word this is: the next one of this station
                # with that word (a change the agent folded into a later
                # one is skipped).
                while r < rounds and word_of_round(r) != word:
                    r += 1
                if r < rounds:
                    seen_rounds[i] = r
                    latencies.append((at - written[(i, r)]) / 1e6)
        changes = rounds * n
        sizes = [len(p) for _, t, p, _ in window if t in di_of]
        spread = (max(max(w) for w in report["written"]) - min(min(w) for w in report["written"])) / 1e9
        print(f"input changes: {changes} written at {changes / max(spread, 1e-9):.0f}/s over {n} cards; "
              f"{len(window)} messages at the collector in {(last_at - first_at) / 1e9:.1f} s "
              f"({len(window) / max(1e-9, (last_at - first_at) / 1e9):.0f} msgs/s); "
              f"{len(latencies)} changes seen as their own di message of "
              f"{statistics.mean(sizes) if sizes else 0:.0f} bytes")
        print(f"end to end (card's output written -> collector has the word on di): "
              f"p50 {percentile(latencies, 50):.1f} ms, p99 {percentile(latencies, 99):.1f} ms, "
              f"max {max(latencies) if latencies else float('nan'):.1f} ms; link one way "
              f"{args.delay} ms")
        print(f"link round trip under that load: p50 {percentile(loaded_rtt, 50):.1f} ms, "
              f"p99 {percentile(loaded_rtt, 99):.1f} ms")
        share = [(b - a) / busy * 100 for a, b in zip(cpu0, cpu1)]
        print(f"CPU meanwhile, in % of a core: mosquitto {share[0]:.0f}, the collector (paho, this process) "
              f"{share[1]:.0f}, the card writer (a process of its own) {report['cpu'] / busy * 100:.0f}, the {n} "
              f"agents {share[2]:.0f}, the links' vde_switch and wirefilter processes {share[3]:.0f}")
        if len(last_inputs_in(mark)) < n:
            failures.append(f"the last inputs of {n - len(last_inputs_in(mark))} stations never arrived")

        # 3. Verdicts, the broker restarted, more verdicts while it is down.
        verdict = json.dumps({"result": "pass", "bits": [{"bit": b, "status": "pass"} for b in range(16)]})
        order = {i: [] for i in range(1, n + 1)}  # ids in the order handed over

        def hand(i, k, tag):
            serial = f"S{i:03d}-{tag}{k:02d}"
            fleet.hand_over(i, serial, verdict)
            order[i].append(serial)
        mark = col.mark()
        t = time.monotonic()
        with ThreadPoolExecutor(16) as pool:
            list(pool.map(lambda i: [hand(i, k, "u") for k in range(args.results)], range(1, n + 1)))
        print(f"verdicts, broker up: {n * args.results} handed over in {time.monotonic() - t:.1f} s")
        time.sleep(1)
        fleet.stop_broker()
        t_down = time.monotonic()
        final_word = 0xA5
        for i in range(1, n + 1):
            lib.pxb7342_do_write(handles[i], final_word)
        with ThreadPoolExecutor(16) as pool:
            list(pool.map(lambda i: [hand(i, k, "d") for k in range(args.spooled)], range(1, n + 1)))
        spooled = sum(len([f for f in os.listdir(fleet.spool(i)) if f.startswith("r-")]) for i in range(1, n + 1))
        time.sleep(max(0.0, args.down - (time.monotonic() - t_down)))
        fleet.start_broker()
        t_up = time.monotonic()
        total = n * (args.results + args.spooled)

        def results_in():
            return [(json.loads(p), r) for _, t, p, r in col.since(mark) if "/result/" in t]
        deadline = time.monotonic() + 180
        while len({v["id"] for v, _ in results_in()}) < total and time.monotonic() < deadline:
            time.sleep(0.2)
        t_all = time.monotonic()
        back = online_seen(mark, b"true")
        while len(back) < n and time.monotonic() < deadline:
            time.sleep(0.2)
            back = online_seen(mark, b"true")
        finals = set()
        for _, t, p, _ in col.since(mark):
            if t in di_of and json.loads(p)["word"] == final_word:
                finals.add(di_of[t])
        got = results_in()
        ids = [v["id"] for v, _ in got]
        first = {}
        for v, _ in got:
            first.setdefault(v["id"], v)
        retained_copies = sum(1 for _, r in got if r)
        resent = len([1 for v, r in got if not r]) - len({v["id"] for v, r in got if not r})
        in_order = all([v["serial"] for v in first.values() if v["serial"].startswith(f"S{i:03d}-")] == order[i]
                       for i in range(1, n + 1))
        arrivals = sorted(at for at, t, _, _ in col.since(mark) if "/result/" in t and at / 1e9 >= t_up)
        burst = (arrivals[-1] - arrivals[0]) / 1e9 if len(arrivals) > 1 else 0
        print(f"broker restarted after {args.down:.0f} s down, {spooled} verdicts spooled meanwhile; "
              f"all {len(back)} of {n} agents online again {t_all - t_up:.1f} s after the broker's start")
        print(f"verdicts: {len(first)} distinct of {total} handed over arrived, first copies in each station's "
              f"order: {'yes' if in_order else 'NO'}; {len(ids)} messages: {resent} QoS 1 resends, "
              f"{retained_copies} retained copies; {len(arrivals) / burst if burst else 0:.0f} msgs/s "
              f"from the first to the last after the restart ({len(arrivals)} messages)")
        print(f"inputs changed while the broker was down: {len(finals)} of {n} stations' arrived")
        if len(first) < total:
            failures.append(f"{total - len(first)} verdicts lost")
        if not in_order:
            failures.append("verdicts out of order")
        if len(finals) < n:
            failures.append(f"{n - len(finals)} stations' last inputs lost")
        time.sleep(1.5)  # the broker's $SYS figures come once a second
        retained = [p for _, t, p, _ in col.since(0) if t == "$SYS/broker/retained messages/count"]
        rss2 = rss_kib(fleet.broker.pid)
        print(f"broker: {retained[-1].decode() if retained else '?'} retained messages, RSS {rss2} KiB "
              f"after the restart")

        # 4. Every agent killed at once: every will.
        mark = col.mark()
        t = time.monotonic()
        for p in fleet.agents.values():
            p.send_signal(signal.SIGKILL)
        deadline = time.monotonic() + 60
        while len(online_seen(mark, b"false")) < n and time.monotonic() < deadline:
            time.sleep(0.05)
        wills = online_seen(mark, b"false")
        print(f"SIGKILL to every agent: {len(wills)} of {n} wills (online false) at the collector, the last "
              f"{time.monotonic() - t:.2f} s after the kill")
        if len(wills) < n:
            failures.append(f"{n - len(wills)} wills not seen")
        for p in fleet.agents.values():
            p.wait(timeout=10)
    except KeyboardInterrupt as e:
        failures.append(f"interrupted ({e})")
    finally:
        # A second Ctrl-C must not cut the removal short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        fleet.close()
    if failures:
        print("FAILED: " + "; ".join(failures))
        sys.exit(1)
    print("nothing lost")


if __name__ == "__main__":
    main()
