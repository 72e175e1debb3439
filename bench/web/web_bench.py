#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""pxbwebd's benchmark (not a test): on a simulated card of its own,
  1. an input change to the page's DOM, measured in the browser, p50/p99,
     against the same WebSocket's own echo (ping/pong) in the same run;
  2. 50 viewers at once, each updated at each change (python3-websockets);
  3. the server's CPU while 10 viewers are connected and nothing changes,
     against a program that looks at the card every 2 ms (web_di_poller).
Goals: 1. at most 2x the echo; 2. every viewer gets every change; 3. at most
0.3x the poller. Started by root, the server, the card and the poller run as
nobody (a server started by root would become another user, whose card
wait is given up, see pxbwebd's log).

  bench/web/web_bench.py BUILD_DIR [NODE_MODULES]"""

import asyncio
import base64
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
NODE_MODULES = sys.argv[2] if len(sys.argv) > 2 else os.path.join(BUILD, "npm", "node_modules")
HERE = os.path.dirname(os.path.abspath(__file__))
AS_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
PASSWORDS = {"op": "bench-operator-1", "vi": "bench-viewer-1"}


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def cpu_ticks(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def basic(user):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{PASSWORDS[user]}".encode()).decode()}


async def viewers(url, count):
    clients = []
    for _ in range(count):
        ws = await websockets.connect(url, extra_headers=basic("vi"))
        for _ in range(2):
            await ws.recv()
        clients.append(ws)
    return clients


async def fan_out(url, rounds):
    """50 viewers; an operator writes the outputs (the loopback makes them
    the inputs): each viewer's delay from the write to its state."""
    watchers = await viewers(url, 50)
    op = await websockets.connect(url, extra_headers=basic("op"))
    for _ in range(2):
        await op.recv()
    delays, missed = [], 0
    for n in range(rounds):
        word = (n * 7919 + 3) & 0xFFFF
        start = time.monotonic()
        await op.send(json.dumps({"type": "do", "word": word}))

        async def seen(ws):
            while True:
                m = json.loads(await asyncio.wait_for(ws.recv(), 5))
                if m["type"] == "state" and m.get("di") == word:
                    return time.monotonic() - start

        for result in await asyncio.gather(*(seen(w) for w in watchers), return_exceptions=True):
            if isinstance(result, Exception):
                missed += 1
            else:
                delays.append(result * 1000)
        while json.loads(await op.recv())["type"] != "done":
            pass
    for ws in watchers + [op]:
        await ws.close()
    return delays, missed


async def idle(url, pid, seconds):
    watchers = await viewers(url, 10)
    await asyncio.sleep(1)
    before = cpu_ticks(pid)
    await asyncio.sleep(seconds)
    used = cpu_ticks(pid) - before
    for ws in watchers:
        await ws.close()
    return used


def main():
    work = tempfile.mkdtemp(prefix="pxb-web-bench-")
    card = f"web-bench-{os.getpid()}"
    pxbsim = [*AS_USER, os.path.join(BUILD, "bin", "pxbsim"), "--card", card]
    server = None
    try:
        if AS_USER:
            os.chown(work, 65534, 65534)
        subprocess.run([*pxbsim, "reset"], check=True, capture_output=True)
        users = os.path.join(work, "users")
        for user, role in (("op", "operator"), ("vi", "viewer")):
            subprocess.run([*AS_USER, os.path.join(BUILD, "bin", "pxbwebd"), "passwd", users, user, "--role", role],
                           input=PASSWORDS[user] + "\n", text=True, check=True, capture_output=True)
        log = open(os.path.join(work, "server.log"), "w")
        server = subprocess.Popen([*AS_USER, os.path.join(BUILD, "bin", "pxbwebd"), "--users", users, "--card",
                                   f"sim:{card}", "--listen", "127.0.0.1:0", "--max-clients", "100"], stdout=subprocess.DEVNULL, stderr=log)
        for _ in range(200):
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", open(log.name).read())
            if found:
                break
            time.sleep(0.05)
        port = int(found.group(1))
        url = f"http://127.0.0.1:{port}"

        config = {"node_modules": NODE_MODULES, "chromium": shutil.which("chromium"), "url": url,
                  "password": PASSWORDS["op"], "rounds": 300}
        done = subprocess.run(["node", os.path.join(HERE, "dom_latency.js"), json.dumps(config)], capture_output=True,
                              text=True, timeout=300, env=dict(os.environ, HOME=work))
        if done.returncode != 0:
            sys.exit(done.stderr)
        times = json.loads(done.stdout)
        dom, echo = times["dom_ms"][20:], times["echo_ms"][20:]
        print(f"input change -> DOM   p50 {quantile(dom, .5):6.2f} ms  p99 {quantile(dom, .99):6.2f} ms")
        print(f"WebSocket echo        p50 {quantile(echo, .5):6.2f} ms  p99 {quantile(echo, .99):6.2f} ms")
        print(f"  ratio p50 {quantile(dom, .5) / quantile(echo, .5):.2f}x  p99 "
              f"{quantile(dom, .99) / quantile(echo, .99):.2f}x  (goal <= 2x)")

        ws_url = f"ws://127.0.0.1:{port}/ws"
        delays, missed = asyncio.run(fan_out(ws_url, 40))
        print(f"50 viewers, 40 changes: {len(delays)} updates, {missed} missed; delay p50 "
              f"{quantile(delays, .5):.2f} ms p99 {quantile(delays, .99):.2f} ms")

        seconds = 10
        used = asyncio.run(idle(ws_url, server.pid, seconds))
        poller = subprocess.Popen([*AS_USER, os.path.join(BUILD, "bench", "web_di_poller"), f"sim:{card}",
                                   str(seconds)])
        poller_ticks = 0
        while poller.poll() is None:
            try:
                poller_ticks = cpu_ticks(poller.pid)
            except (FileNotFoundError, ProcessLookupError):
                break
            time.sleep(0.2)
        hz = os.sysconf("SC_CLK_TCK")
        print(f"idle, 10 viewers, {seconds} s: server {used / hz:.3f} s CPU; 2 ms poller {poller_ticks / hz:.3f} s "
              f"CPU; ratio {used / max(poller_ticks, 1):.2f}x (goal <= 0.3x)")
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        subprocess.run([*pxbsim, "remove", card], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
