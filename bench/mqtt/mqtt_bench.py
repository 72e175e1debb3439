#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""pxbmqttd's benchmark (not a test: it prints figures).

  /usr/bin/python3 bench/mqtt/mqtt_bench.py BUILD_DIR [--changes N] [--stations N] [--results N]

Each run starts its own mosquitto on a free loopback port and simulated
cards of its own, and measures in the same run:
  1. an input change on a simulated card (an output written through the
     card API, the loopback plug bringing it to the inputs) until a paho
     subscriber on the broker has the agent's di message, p50/p99, against
     the broker's own publish-to-subscriber round trip of a paho message of
     the same size (goal: ratio <= 2);
  2. STATIONS agents handed RESULTS verdicts each at once (publish-result),
     until one subscriber has every one: messages/s, none lost;
  3. the agent's CPU time while nothing changes, against a program reading
     the inputs every 2 ms through the card API (goal: <= 0.3x).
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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def cpu_seconds(pid):
    """The CPU time of every thread of pid (the card API's watcher thread
    too), in ns from schedstat rather than in clock ticks."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            total += int(f.read().split()[0])
    return total / 1e9


class Collector:
    def __init__(self, port, topic):
        import paho.mqtt.client as mqtt
        self.got = {}
        self.cond = threading.Condition()
        self.client = mqtt.Client(client_id=f"bench-{os.getpid()}-{topic.count('/')}-{time.monotonic_ns()}")
        ready = threading.Event()
        self.client.on_connect = lambda c, u, f, rc: (c.subscribe(topic, qos=1), ready.set())
        self.client.on_message = self.on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        ready.wait(10)
        time.sleep(0.3)
        self.handlers = []

    def on_message(self, client, userdata, message):
        now = time.monotonic_ns()
        with self.cond:
            self.got.setdefault(message.topic, []).append((now, message.payload))
            self.cond.notify_all()

    def wait(self, predicate, timeout=30):
        with self.cond:
            return self.cond.wait_for(predicate, timeout)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--changes", type=int, default=300)
    parser.add_argument("--stations", type=int, default=20)
    parser.add_argument("--results", type=int, default=50)
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    pxbmqttd, pxbsim = f"{build}/bin/pxbmqttd", f"{build}/bin/pxbsim"
    work = tempfile.mkdtemp(prefix="pxbmqttd-bench-")
    os.chmod(work, 0o755)
    port = free_port()
    conf = os.path.join(work, "broker.conf")
    with open(conf, "w") as f:
        import pwd
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                f"user {pwd.getpwuid(os.getuid()).pw_name}\nmax_queued_messages 100000\n")
    broker = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", conf],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes = [broker]
    cards = []

    def card(name):
        subprocess.run([pxbsim, "--card", name, "reset"], check=True, capture_output=True)
        cards.append(name)
        return name

    def agent(name, station, *extra):
        spool = os.path.join(work, f"spool-{station}")
        os.mkdir(spool)
        os.chmod(spool, 0o2777)
        log = open(os.path.join(work, f"{station}.log"), "w")
        # namespace root: the agent stays the user of the card it is given.
        p = subprocess.Popen(["unshare", "--user", "--map-root-user", pxbmqttd, "--card", f"sim:{name}",
                              "--broker", f"mqtt://127.0.0.1:{port}", "--station", station, "--spool", spool,
                              "--name", "card", *extra], stdout=subprocess.DEVNULL, stderr=log)
        processes.append(p)
        return p, spool

    try:
        time.sleep(0.3)
        lib = ctypes.CDLL(f"{build}/lib/libpxb7342.so")
        lib.pxb7342_open.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p)]
        lib.pxb7342_do_write.argtypes = [ctypes.c_void_p, ctypes.c_int]

        # 1. An input change to a subscriber, and the broker's own round trip.
        name = card(f"bench-{os.getpid()}-latency")
        agent_process, _ = agent(name, "latency")
        base = "pxb7342/latency/card"
        sub = Collector(port, base + "/di")
        if not sub.wait(lambda: base + "/di" in sub.got):
            sys.exit("the agent published no di")
        handle = ctypes.c_void_p()
        assert lib.pxb7342_open(f"sim:{name}".encode(), 1, ctypes.byref(handle)) == 0
        agent_ms = []
        for n in range(args.changes):
            # Within the low port: a word across both ports reaches the inputs
            # in two steps (port 0, then port 1), each a change of its own.
            word = (n % 255) + 1 if n % 2 == 0 else 0
            count = len(sub.got[base + "/di"])
            t0 = time.monotonic_ns()
            lib.pxb7342_do_write(handle, word)
            if not sub.wait(lambda: len(sub.got[base + "/di"]) > count, 5):
                sys.exit(f"change {n} was not published")
            t1, payload = sub.got[base + "/di"][count]
            assert json.loads(payload)["word"] == word, payload
            agent_ms.append((t1 - t0) / 1e6)
            time.sleep(0.005)
        sample = sub.got[base + "/di"][-1][1]
        sub.close()
        import paho.mqtt.client as mqtt
        echo = Collector(port, "bench/echo")
        publisher = mqtt.Client(client_id=f"bench-pub-{os.getpid()}")
        publisher.connect("127.0.0.1", port)
        publisher.loop_start()
        broker_ms = []
        for n in range(args.changes):
            count = len(echo.got.get("bench/echo", []))
            t0 = time.monotonic_ns()
            publisher.publish("bench/echo", sample, qos=1, retain=False)
            if not echo.wait(lambda: len(echo.got.get("bench/echo", [])) > count, 5):
                sys.exit("the broker lost a message")
            broker_ms.append((echo.got["bench/echo"][count][0] - t0) / 1e6)
            time.sleep(0.005)
        publisher.loop_stop()
        echo.close()
        a50, a99 = percentile(agent_ms, 50), percentile(agent_ms, 99)
        b50, b99 = percentile(broker_ms, 50), percentile(broker_ms, 99)
        print(f"input change -> subscriber: p50 {a50:.3f} ms, p99 {a99:.3f} ms ({args.changes} changes)")
        print(f"broker publish -> subscriber: p50 {b50:.3f} ms, p99 {b99:.3f} ms")
        print(f"ratio: p50 {a50 / b50:.2f}x, p99 {a99 / b99:.2f}x (goal <= 2x)")

        # 3. Idle CPU: the latency agent, the inputs still, beside a 2 ms poller.
        poller = subprocess.Popen([f"{build}/bench/api_poller", f"sim:{name}", "2"], stdout=subprocess.DEVNULL)
        processes.append(poller)
        time.sleep(0.5)
        a0, p0 = cpu_seconds(agent_process.pid), cpu_seconds(poller.pid)
        time.sleep(args.idle)
        a1, p1 = cpu_seconds(agent_process.pid), cpu_seconds(poller.pid)
        agent_cpu, poller_cpu = (a1 - a0) / args.idle, (p1 - p0) / args.idle
        print(f"idle CPU over {args.idle:.0f} s: agent {agent_cpu * 100:.3f} %, 2 ms poller {poller_cpu * 100:.3f} %,"
              f" ratio {agent_cpu / poller_cpu if poller_cpu else 0:.3f}x (goal <= 0.3x)")

        # 2. STATIONS stations hand over RESULTS verdicts each, at once.
        stations = []
        for n in range(args.stations):
            _, spool = agent(card(f"bench-{os.getpid()}-st{n}"), f"st{n:02d}")
            stations.append(spool)
        results = Collector(port, "pxb7342/+/card/result/#")
        time.sleep(1.0)
        verdict = json.dumps({"result": "pass", "bits": [{"bit": b, "status": "pass"} for b in range(16)]})

        def hand_over(n):
            for r in range(args.results):
                done = subprocess.run([pxbmqttd, "publish-result", "--spool", stations[n], "--serial",
                                       f"S{n:02d}-{r:04d}"], input=verdict, capture_output=True, text=True)
                assert done.returncode == 0, done.stderr
        total = args.stations * args.results
        t0 = time.monotonic()
        with ThreadPoolExecutor(args.stations) as pool:
            list(pool.map(hand_over, range(args.stations)))
        t_spooled = time.monotonic()
        ok = results.wait(lambda: sum(len(v) for v in results.got.values()) >= total, 120)
        t1 = time.monotonic()
        got = sum(len(v) for v in results.got.values())
        distinct = len(results.got)
        results.close()
        print(f"{args.stations} stations x {args.results} verdicts: {got} received, {distinct} distinct "
              f"serials of {total}, {'none lost' if ok and distinct == total else 'LOST SOME'}; "
              f"{total / (t1 - t0):.0f} msgs/s from the first hand-over to the last arrival "
              f"(handing over, a publish-result process each, took {t_spooled - t0:.2f} s)")

        # 2b. The same verdicts spooled while the broker is down, sent by the
        # 20 agents at once when it is back: the agents' own rate.
        broker.send_signal(signal.SIGTERM)
        broker.wait(timeout=10)
        time.sleep(0.5)
        with ThreadPoolExecutor(args.stations) as pool:
            list(pool.map(hand_over, range(args.stations)))
        broker = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", conf],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(broker)
        time.sleep(0.2)
        results = Collector(port, "pxb7342/+/card/result/#")
        t0 = time.monotonic()
        ok = results.wait(lambda: sum(len(v) for v in results.got.values()) >= total, 120)
        t1 = time.monotonic()
        got = sum(len(v) for v in results.got.values())
        distinct = len(results.got)
        arrivals = sorted(t for v in results.got.values() for t, _ in v)
        burst = (arrivals[-1] - arrivals[0]) / 1e9 if len(arrivals) > 1 else 0
        results.close()
        left = sum(len([f for f in os.listdir(s) if f.startswith("r-")]) for s in stations)
        print(f"the broker restarted, {total} verdicts spooled meanwhile: {got} received, {distinct} distinct, "
              f"{left} left in the spools, {'none lost' if ok and distinct == total else 'LOST SOME'}; "
              f"{got / burst if burst else 0:.0f} msgs/s from the first arrival to the last "
              f"({t1 - t0:.1f} s from the broker's start: the agents reconnect with backoff)")
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for name in cards:
            subprocess.run([pxbsim, "remove", name], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
