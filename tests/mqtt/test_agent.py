# SPDX-License-Identifier: MIT
"""One table of cases: pxbmqttd on a real mosquitto, each case seen by
clients that share no code with the agent, and the card's state read back
with pxbsim."""

import json
import math
import re
import signal
import subprocess
import time

import pytest

from conftest import PXBMQTTD, mosquitto_pub, mosquitto_sub, node_client, wait_for


class Bench:
    """A case's card, broker and agent, and a paho oracle on the agent's
    topics."""

    def __init__(self, card, broker, agent, subscriber, tmp_path, agent_args=(), broker_conf=""):
        self.card, self.tmp_path = card, tmp_path
        self.start_agent, self.start_subscriber, self.start_broker = agent, subscriber, broker
        self.broker = broker(broker_conf)
        self.agent = agent(card, self.broker.url, *agent_args) if agent_args is not None else None
        self.base = f"pxb7342/st1/{card.name}"
        self.sub = subscriber(self.broker.port, self.base + "/#")

    def topic(self, suffix):
        return f"{self.base}/{suffix}"


def case_input_change_reaches_subscriber(b):
    b.sub.expect(b.topic("di"), lambda p: p["word"] == 0)
    b.card.pxbsim("wiring", "switches")
    b.card.pxbsim("set-di", "0x00F0")
    b.sub.expect(b.topic("di"), lambda p: p["word"] == 0x00F0 and p["changed"] == 0x00F0)
    b.card.pxbsim("set-di", "0x0FF0")
    got = b.sub.expect(b.topic("di"), lambda p: p["word"] == 0x0FF0)
    assert got["changed"] == 0x0F00, got
    assert got["time"].endswith("Z")


def case_commands_change_the_card(b):
    # mosquitto_pub speaks MQTT 3.1.1 here: its replies come on reply.
    for topic, payload, check in [
        ("set/do", "0x1234", lambda s: s["do"] == 0x1234),
        ("set/do", '{"word": 4660}', lambda s: s["do"] == 4660),
        ("set/do/0", "1", lambda s: s["do"] == 4661),
        ("set/do/12", "false", lambda s: s["do"] == 4661 & ~(1 << 12)),
        ("set/da/2", "4095", lambda s: s["da"][2] == 4095),
        ("set/da/3", '{"code":1000}', lambda s: s["da"][3] == 1000),
        ("set/da/1", "2.5V", lambda s: s["da"][1] == 2048),
        ("set/da/0", '{"volts": 5}', lambda s: s["da"][0] == 4095),
    ]:
        mark = b.sub.mark()
        mosquitto_pub(b.broker.port, b.topic(topic), payload, "-V", "mqttv311")
        reply = b.sub.expect(b.topic("reply"), lambda p: p["command"] == topic, since=mark)
        assert reply["ok"] is True, reply
        wait_for(f"{topic} {payload} on the card", lambda: check(b.card.show()))
    # The state topics follow: the D/A value by the jumper, the outputs
    # through the loopback on the inputs.
    da1 = b.sub.expect(b.topic("da/1"), lambda p: p["code"] == 2048)
    assert abs(da1["value"] - 2.5) < 0.002 and da1["unit"] == "V" and da1["range"] == "uni"
    b.sub.expect(b.topic("di"), lambda p: p["word"] == 4661 & ~(1 << 12))
    # A bipolar jumper turns volts into codes its own way.
    b.card.pxbsim("jumper", "4", "bi")
    mark = b.sub.mark()
    mosquitto_pub(b.broker.port, b.topic("set/da/4"), "-5V")
    b.sub.expect(b.topic("reply"), lambda p: p["command"] == "set/da/4" and p["ok"], since=mark)
    assert b.card.show()["da"][4] == 0


def case_bad_commands_change_nothing(b):
    b.sub.expect(b.topic("online"))
    before = b.card.show()
    writes = len(b.card.writes())
    for topic, payload, why in [
        ("set/da/2", "5000", "out of range: 0-4095"),
        ("set/da/2", '{"code": 4096}', "out of range"),
        ("set/da/2", "abc", "not a number"),
        ("set/da/2", "6V", "out of range"),
        ("set/da/2", "1.5", "not a whole number"),
        ("set/da/2", '{"word": 3}', "not one of this command's"),
        ("set/da/9", "1", "unknown command"),
        ("set/do", "65536", "out of range"),
        ("set/do", "-1", "out of range"),
        ("set/do", '{"word": 1', "not a JSON object"),
        ("set/do/16", "1", "unknown command"),
        ("set/do/3", "2", "neither 0 nor 1"),
        ("set/do", "", "empty"),
        ("cmd/reboot", "1", "unknown command"),
    ]:
        mark = b.sub.mark()
        mosquitto_pub(b.broker.port, b.topic(topic), payload)
        reply = b.sub.expect(b.topic("reply"), lambda p: p["command"] == topic, since=mark)
        assert reply["ok"] is False, (topic, payload, reply)
        assert why in reply["error"] and "nothing written" in reply["error"] or why == "unknown command", reply
    # A retained command would run again at every reconnect: refused.
    mosquitto_pub(b.broker.port, b.topic("set/do"), "7", "-r")
    b.sub.expect(b.topic("reply"), lambda p: "retained" in p.get("error", ""))
    subprocess.run(["mosquitto_pub", "-p", str(b.broker.port), "-t", b.topic("set/do"), "-r", "-n"], check=True)
    assert b.card.show() == before
    assert len(b.card.writes()) == writes


def case_mqtt5_request_response(b):
    import paho.mqtt.client as mqtt
    from paho.mqtt.packettypes import PacketTypes
    from paho.mqtt.properties import Properties
    asker = b.start_subscriber(b.broker.port, "answers/for-me", v5=True)
    props = Properties(PacketTypes.PUBLISH)
    props.ResponseTopic = "answers/for-me"
    props.CorrelationData = b"\x00req-17\xff"
    asker.client.publish(b.topic("set/da/5"), "1234", qos=1, properties=props).wait_for_publish(5)
    wait_for("the reply", lambda: asker.on("answers/for-me"))
    reply = asker.on("answers/for-me")[0]
    assert json.loads(reply.payload) == {"command": "set/da/5", "ok": True, "code": 1234}
    assert reply.properties.CorrelationData == b"\x00req-17\xff"
    assert b.card.show()["da"][5] == 1234
    # Nothing on the 3.1.1 reply topic for a request that named its own.
    assert not b.sub.on(b.topic("reply"))
    del mqtt


def case_sigkill_leaves_online_false(b):
    # npm's mqtt as the oracle: online is true, then the will says false.
    script = f"""
const c = mqtt.connect('mqtt://127.0.0.1:{b.broker.port}');
const seen = [];
c.on('connect', () => c.subscribe('{b.topic('online')}', {{qos: 1}}));
c.on('message', (t, p) => {{ seen.push(p.toString()); if (seen.length === 1) console.log('ready');
  if (p.toString() === 'false') {{
  console.log(JSON.stringify(seen)); c.end(); }} }});
setTimeout(() => {{ console.log(JSON.stringify(seen)); process.exit(1); }}, 15000);
"""
    node = subprocess.Popen(["node", "-e", "const mqtt = require('mqtt');\n" + script], stdout=subprocess.PIPE,
                            text=True, env=_node_env())
    try:
        assert node.stdout.readline().strip() == "ready"
        b.agent.process.send_signal(signal.SIGKILL)
        b.agent.process.wait(timeout=10)
        out, _ = node.communicate(timeout=20)
    finally:
        node.kill()
    assert json.loads(out.strip().splitlines()[-1]) == ["true", "false"], out
    # Retained for whoever looks later.
    assert mosquitto_sub(b.broker.port, b.topic("online"), 1) == [b.topic("online") + " false"]


def _node_env():
    import os
    from conftest import NODE_MODULES
    node_client("")  # skips when npm's mqtt is missing
    return dict(os.environ, NODE_PATH=NODE_MODULES)


def case_broker_restart_spool_in_order(b):
    # A collector as a line has one: a session the broker keeps, so that
    # nothing sent while it is away is lost to it.
    broker = b.start_broker(persistence=True)
    agent = b.start_agent(b.card, broker.url, name="restart")
    sub = b.start_subscriber(broker.port, agent.base + "/#", persistent=True)
    sub.expect(agent.base + "/online", lambda p: p is True)
    broker.stop()
    agent.wait_log(r"disconnected from ")
    serials = [f"SN{n:03d}" for n in range(12)] + ["SN003"]  # one station tests SN003 again
    for n, serial in enumerate(serials):
        done = agent.publish_result(json.dumps({"result": "pass", "n": n}), "--serial", serial)
        assert done.returncode == 0, done.stderr
    assert len(list(agent.spool.glob("r-*.json"))) == len(serials)
    b.card.pxbsim("wiring", "switches")
    b.card.pxbsim("set-di", "0xBEEF")
    mark = sub.mark()
    broker.start()
    agent.wait_log(r"connected to ", count=2)
    # What stands is published anew: the inputs changed while it was away.
    sub.expect(agent.base + "/di", lambda p: p["word"] == 0xBEEF, since=mark)
    sub.expect(agent.base + "/online", lambda p: p is True, since=mark)
    wait_for("the spool to empty", lambda: not list(agent.spool.glob("r-*.json")))
    wait_for("every verdict", lambda: len([m for m in sub.all if "/result/" in m.topic]) >= len(serials))
    time.sleep(0.3)
    # Sent live (retain flag clear on delivery): in order, each once. No
    # connection broke after the return, so a second copy here would be the
    # agent sending an acknowledged verdict again.
    results = [m for m in sub.all if "/result/" in m.topic]
    got = [json.loads(m.payload) for m in results if not m.retain]
    ids = [g["id"] for g in got]
    assert len(set(ids)) == len(ids) == len(serials), ids
    assert [g["report"]["n"] for g in got] == list(range(len(serials)))
    assert [g["serial"] for g in got] == serials
    # The oracle subscribes again at each connect; when the agent was back
    # first, the broker hands it the retained verdicts too (flag set):
    # copies of ids already taken, which a collector that keeps the ids it
    # has seen drops.
    for copy in [json.loads(m.payload) for m in results if m.retain]:
        assert copy["id"] in ids, copy
    last = mosquitto_sub(broker.port, agent.base + "/result/SN003", 1)
    assert json.loads(last[0].split(" ", 1)[1])["report"]["n"] == len(serials) - 1


def case_a_flood_of_bad_commands_is_counted_not_logged_line_by_line(b):
    # 10,000 refusals from mosquitto_pub, one a line; the broker queues all
    # of them for the agent (none dropped), so every one is refused.
    flood = 10000
    broker = b.start_broker("max_queued_messages 0\n")
    agent = b.start_agent(b.card, broker.url, name="flood")
    started = time.monotonic()
    subprocess.run(["mosquitto_pub", "-p", str(broker.port), "-q", "1", "-t", agent.base + "/set/da/2", "-l"],
                   input="5000\n" * flood, text=True, check=True, timeout=120)
    refused = re.compile(r"^command set/da/2 refused: ", re.M)
    counted = re.compile(r"^… (\d+) more in the last second like: command set/da/2 refused: ", re.M)

    def accounted():
        text = agent.text()
        return len(refused.findall(text)) + sum(int(n) for n in counted.findall(text))
    wait_for("every refusal in the log, written or counted", lambda: accounted() >= flood, timeout=60)
    seconds = time.monotonic() - started
    assert accounted() == flood
    # At most 5 lines a second and one count line for each second.
    lines = len(refused.findall(agent.text())) + len(counted.findall(agent.text()))
    assert lines <= 6 * (math.ceil(seconds) + 1), (lines, seconds)
    assert b.card.show()["da"][2] == 0


def case_watchdog_zeroes_when_broker_goes(b):
    agent = b.start_agent(b.card, b.broker.url, "--watchdog", "300")
    mosquitto_pub(b.broker.port, agent.base + "/set/do", "0xFFFF")
    mosquitto_pub(b.broker.port, agent.base + "/set/da/3", "3000")
    wait_for("the writes", lambda: b.card.show()["do"] == 0xFFFF and b.card.show()["da"][3] == 3000)
    time.sleep(0.6)  # connected: the watchdog keeps still
    assert b.card.show()["do"] == 0xFFFF
    b.broker.stop()
    agent.wait_log(r"watchdog: no broker for 300 ms: outputs and D/A channels set to 0")
    state = b.card.show()
    assert state["do"] == 0 and state["da"] == [0] * 6


def case_command_watchdog_zeroes_without_commands(b):
    agent = b.start_agent(b.card, b.broker.url, "--command-watchdog", "800")
    mosquitto_pub(b.broker.port, agent.base + "/set/do", "0x00FF")
    wait_for("the write", lambda: b.card.show()["do"] == 0xFF)
    agent.wait_log(r"command watchdog: no command for 800 ms")
    assert b.card.show()["do"] == 0


def case_card_absent_and_removed_published_as_such(b):
    b.sub.expect(b.topic("card"), lambda p: p["state"] == "answering")
    b.card.pxbsim("fault", "add", "absent")
    card = b.sub.expect(b.topic("card"), lambda p: p["state"] == "absent")
    assert card["faults"] == [{"kind": "absent"}]
    assert b.sub.expect(b.topic("di"), lambda p: p["word"] is None)["card"] == "absent"
    b.sub.expect(b.topic("do"), lambda p: p["word"] is None)
    mosquitto_pub(b.broker.port, b.topic("set/do"), "1")
    assert "absent" in b.sub.expect(b.topic("reply"), lambda p: not p["ok"])["error"]
    b.card.pxbsim("fault", "clear")
    b.sub.expect(b.topic("card"), lambda p: p["state"] == "answering")
    b.card.pxbsim("fault", "add", "di-stuck", "3", "1")
    b.sub.expect(b.topic("card"), lambda p: p["faults"] == [{"kind": "di-stuck", "bit": 3, "value": 1}])
    b.card.pxbsim("fault", "clear")
    subprocess.run([__import__("conftest").PXBSIM, "remove", b.card.name], check=True)
    lost = b.sub.expect(b.topic("card"), lambda p: p["state"] == "lost")
    assert b.card.name in lost["why"]
    b.sub.expect(b.topic("di"), lambda p: p["word"] is None and p["card"] == "lost")
    # Made anew under its name: found again, in its power-on state.
    b.card.pxbsim("reset")
    b.sub.expect(b.topic("card"), lambda p: p["state"] == "answering")
    b.sub.expect(b.topic("di"), lambda p: p["word"] == 0)


def case_read_only_and_stops(b):
    agent = b.start_agent(b.card, b.broker.url, "--read-only", name="ro")
    mosquitto_pub(b.broker.port, agent.base + "/set/do", "5")
    sub = b.start_subscriber(b.broker.port, agent.base + "/reply")
    mosquitto_pub(b.broker.port, agent.base + "/set/do", "5")
    assert "read-only" in sub.expect(agent.base + "/reply")["error"]
    assert b.card.show()["do"] == 0
    agent.stop()
    # A normal stop leaves the card as it is; --safe-stop zeroes it.
    mosquitto_pub(b.broker.port, b.topic("set/do"), "0x0F0F")
    wait_for("the write", lambda: b.card.show()["do"] == 0x0F0F)
    b.agent.stop()
    assert b.card.show()["do"] == 0x0F0F
    assert mosquitto_sub(b.broker.port, b.topic("online"), 1) == [b.topic("online") + " false"]
    safe = b.start_agent(b.card, b.broker.url, "--safe-stop")
    mosquitto_pub(b.broker.port, safe.base + "/set/da/0", "100")
    wait_for("the write", lambda: b.card.show()["da"][0] == 100)
    safe.stop()
    assert b.card.show()["do"] == 0 and b.card.show()["da"] == [0] * 6


def case_selftest_on_request(b):
    from conftest import AS_ROOT
    if AS_ROOT:
        # Root's agent becomes another user, who cannot reach root's
        # simulated card by its name: refused, said so.
        mosquitto_pub(b.broker.port, b.topic("cmd/selftest"), "A-0041")
        reply = b.sub.expect(b.topic("reply"), lambda p: p["command"] == "cmd/selftest")
        assert not reply["ok"] and "another user" in reply["error"], reply
    # An agent that stays the card's user runs pxbtest on it.
    agent = b.start_agent(b.card, b.broker.url, name="selftest", namespace_root=AS_ROOT)
    sub = b.start_subscriber(b.broker.port, agent.base + "/#")
    mosquitto_pub(b.broker.port, agent.base + "/cmd/selftest", '{"serial":"A-0042"}')
    reply = sub.expect(agent.base + "/reply", lambda p: p["command"] == "cmd/selftest", timeout=30)
    assert reply["ok"] and reply["result"] == "pass", reply
    verdict = sub.expect(agent.base + "/result/A-0042", timeout=30)
    assert verdict["serial"] == "A-0042" and verdict["report"]["result"] == "pass"
    assert len(verdict["report"]["bits"]) == 16
    b.card.pxbsim("fault", "add", "di-stuck", "5", "0")
    mosquitto_pub(b.broker.port, agent.base + "/cmd/selftest", "A-0043")
    verdict = sub.expect(agent.base + "/result/A-0043", timeout=30)
    assert verdict["report"]["result"] == "fail"
    assert verdict["report"]["bits"][5]["status"] == "stuck-0"
    mark = sub.mark()
    mosquitto_pub(b.broker.port, agent.base + "/cmd/selftest", "bad/serial")
    assert "serial" in sub.expect(agent.base + "/reply", lambda p: not p["ok"], since=mark)["error"]


CASES = [
    case_input_change_reaches_subscriber,
    case_commands_change_the_card,
    case_bad_commands_change_nothing,
    case_mqtt5_request_response,
    case_sigkill_leaves_online_false,
    case_card_absent_and_removed_published_as_such,
]
# Cases that start their own agents (and the default one besides).
OWN_AGENT_CASES = [
    case_selftest_on_request,
    case_broker_restart_spool_in_order,
    case_watchdog_zeroes_when_broker_goes,
    case_command_watchdog_zeroes_without_commands,
    case_read_only_and_stops,
    case_a_flood_of_bad_commands_is_counted_not_logged_line_by_line,
]


@pytest.mark.parametrize("case", CASES + OWN_AGENT_CASES, ids=lambda c: c.__name__[5:])
def test_agent(case, card, broker, agent, subscriber, tmp_path):
    case(Bench(card, broker, agent, subscriber, tmp_path))
