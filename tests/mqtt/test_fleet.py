# SPDX-License-Identifier: MIT
"""A fleet on one broker: 20 agents, 20 simulated cards, 20 named stations.
One subscriber gets every station's inputs and verdicts, nothing lost."""

import json
import time
from concurrent.futures import ThreadPoolExecutor

from conftest import wait_for

STATIONS = 20
RESULTS_PER_STATION = 5


def test_twenty_stations_on_one_broker(cards, broker, agent, subscriber):
    b = broker()
    fleet = cards(STATIONS)
    sub = subscriber(b.port, "pxb7342/#")
    agents = [agent(card, b.url, station=f"line1-st{n:02d}", name="card", wait=False)
              for n, card in enumerate(fleet)]
    for a in agents:
        a.wait_log(r"connected to ")
    for a in agents:
        sub.expect(a.base + "/online", lambda p: p is True)
    # Every station's inputs change at once ...
    for n, card in enumerate(fleet):
        card.pxbsim("wiring", "switches")
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(lambda nc: nc[1].pxbsim("set-di", hex(0x100 + nc[0])), enumerate(fleet)))
    for n, a in enumerate(agents):
        sub.expect(a.base + "/di", lambda p, n=n: p["word"] == 0x100 + n)

    # ... and every station hands over verdicts at once.
    def hand_over(na):
        n, a = na
        for r in range(RESULTS_PER_STATION):
            done = a.publish_result(json.dumps({"result": "pass", "station": n, "r": r}),
                                    "--serial", f"S{n:02d}-{r}")
            assert done.returncode == 0, done.stderr
    with ThreadPoolExecutor(STATIONS) as pool:
        list(pool.map(hand_over, enumerate(agents)))

    def all_in():
        return sum(1 for m in sub.all if "/result/" in m.topic) >= STATIONS * RESULTS_PER_STATION
    wait_for("every verdict", all_in, timeout=60)
    time.sleep(0.5)
    verdicts = [json.loads(m.payload) for m in sub.all if "/result/" in m.topic]
    assert sorted(v["serial"] for v in verdicts) == sorted(
        f"S{n:02d}-{r}" for n in range(STATIONS) for r in range(RESULTS_PER_STATION))
    # Each station's in the order it handed them over.
    for n in range(STATIONS):
        assert [v["report"]["r"] for v in verdicts if v["report"]["station"] == n] == list(
            range(RESULTS_PER_STATION))
    # Twenty clients of their own: none took another's connection over.
    assert "already connected" not in (b.folder / f"mosquitto-{b.port}.log").read_text()
    for a in agents:
        assert not list(a.spool.glob("r-*.json"))
        a.stop()
    for a in agents:
        sub.expect(a.base + "/online", lambda p: p is False)

