# SPDX-License-Identifier: MIT
"""One table of cases: pxbmqttd --sparkplug on a real mosquitto, read by a
paho client through a protobuf decoder of the test's own (the wire format
by hand, the field numbers of the public Sparkplug B message definition:
nothing shared with the agent's .proto or protobuf-c), and the card read
back with pxbsim."""

import os
import re
import shutil
import struct
import subprocess
import time
from pathlib import Path

import pytest

from conftest import MOSQUITTO, PXBMQTTD, PXBSIM, PXBTEST, wait_for

GROUP = "line1"
STATION = "st1"

# The public definition's numbers: Payload, Metric fields, DataType values.
PAYLOAD_FIELDS = {1: "timestamp", 2: "metrics", 3: "seq", 4: "uuid", 5: "body"}
METRIC_FIELDS = {1: "name", 2: "alias", 3: "timestamp", 4: "datatype", 5: "is_historical", 6: "is_transient",
                 7: "is_null", 10: "int_value", 11: "long_value", 12: "float_value", 13: "double_value",
                 14: "boolean_value", 15: "string_value", 16: "bytes_value"}
INT32, UINT16, UINT64, FLOAT, DOUBLE, BOOLEAN, STRING = 3, 6, 8, 9, 10, 11, 12


# --- the protobuf wire format, by hand ----------------------------------------

def _varint(data, i):
    value = shift = 0
    while True:
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, i


def _fields(data):
    i = 0
    while i < len(data):
        key, i = _varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = _varint(data, i)
        elif wire == 1:
            value, i = data[i:i + 8], i + 8
        elif wire == 5:
            value, i = data[i:i + 4], i + 4
        elif wire == 2:
            size, i = _varint(data, i)
            value, i = data[i:i + size], i + size
        else:
            raise AssertionError(f"wire type {wire} in {data!r}")
        yield number, wire, value


def decode_metric(data):
    m = {}
    for number, wire, value in _fields(data):
        name = METRIC_FIELDS.get(number, number)
        if name in ("name", "string_value"):
            value = value.decode()
        elif name == "float_value":
            value = struct.unpack("<f", value)[0]
        elif name == "double_value":
            value = struct.unpack("<d", value)[0]
        elif name in ("boolean_value", "is_null", "is_historical", "is_transient"):
            value = bool(value)
        m[name] = value
    values = [k for k in m if k.endswith("_value")]
    assert len(values) <= 1, m
    m["value"] = m[values[0]] if values else None
    return m


def decode(data):
    p = {"metrics": []}
    for number, wire, value in _fields(data):
        name = PAYLOAD_FIELDS.get(number, number)
        if name == "metrics":
            p["metrics"].append(decode_metric(value))
        else:
            p[name] = value
    return p


def _key(number, wire):
    return _put_varint((number << 3) | wire)


def _put_varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def metric(name=None, alias=None, datatype=None, **value):
    """A Metric: value as int_value=, long_value=, float_value=,
    double_value=, boolean_value=, string_value= or is_null=True."""
    out = b""
    if name is not None:
        out += _key(1, 2) + _put_varint(len(name.encode())) + name.encode()
    if alias is not None:
        out += _key(2, 0) + _put_varint(alias)
    if datatype is not None:
        out += _key(4, 0) + _put_varint(datatype)
    for kind, v in value.items():
        if kind == "is_null":
            out += _key(7, 0) + _put_varint(int(v))
        elif kind == "int_value":
            out += _key(10, 0) + _put_varint(v & 0xFFFFFFFF)
        elif kind == "long_value":
            out += _key(11, 0) + _put_varint(v & 0xFFFFFFFFFFFFFFFF)
        elif kind == "float_value":
            out += _key(12, 5) + struct.pack("<f", v)
        elif kind == "double_value":
            out += _key(13, 1) + struct.pack("<d", v)
        elif kind == "boolean_value":
            out += _key(14, 0) + _put_varint(int(v))
        elif kind == "string_value":
            out += _key(15, 2) + _put_varint(len(v.encode())) + v.encode()
    return out


def payload(*metrics, seq=None):
    out = _key(1, 0) + _put_varint(int(time.time() * 1000))
    for m in metrics:
        out += _key(2, 2) + _put_varint(len(m)) + m
    if seq is not None:
        out += _key(3, 0) + _put_varint(seq)
    return out


# --- the card's values as a meter reads them (the kit's jumper ranges) --------

def meter(code, jumper):
    return {"uni": code * 5 / 4095, "bi": (code - 2048) * 5 / 2048, "current": code * 20 / 4095}[jumper]


def device_metric_names(jumpers):
    names = ["Card/State", "Card/Faults", "Inputs/Word"] + [f"Inputs/DI{n}" for n in range(16)] + ["Outputs/Word"]
    for n, jumper in enumerate(jumpers):
        names += [f"DA/{n}/Code", f"DA/{n}/{'mA' if jumper == 'current' else 'Volts'}"]
    return names


def check_against_card(values, show):
    """values: metric name -> value as the agent said it; show: pxbsim's."""
    for name, value in values.items():
        if name == "Inputs/Word":
            assert value == show["di"], (name, value, show)
        elif name.startswith("Inputs/DI"):
            assert value == bool(show["di"] >> int(name[9:]) & 1), (name, value, show)
        elif name == "Outputs/Word":
            assert value == show["do"], (name, value, show)
        elif name.startswith("DA/"):
            n, what = int(name[3]), name[5:]
            if what == "Code":
                assert value == show["da"][n], (name, value, show)
            else:
                assert abs(value - meter(show["da"][n], show["jumpers"][n])) < 0.001, (name, value, show)


class Bench:
    """A case's card and broker, a paho client on spBv1.0/#, and the agent
    (started by the case: some set the card up first)."""

    def __init__(self, card, broker, agent, subscriber):
        self.card, self.start_agent, self.start_subscriber = card, agent, subscriber
        self.start_broker = broker
        self.broker = broker()
        self.sub = subscriber(self.broker.port, "spBv1.0/#")
        self.agent = None
        self.aliases = {}  # alias -> name, from the births

    def start(self, *args, broker=None):
        self.agent = self.start_agent(self.card, (broker or self.broker).url, "--sparkplug", GROUP, *args,
                                      station=STATION)
        return self.agent

    def topic(self, kind):
        device = kind.startswith("D")
        return f"spBv1.0/{GROUP}/{kind}/{STATION}" + (f"/{self.card.name}" if device else "")

    def node_messages(self, since=0):
        """(kind, decoded payload) of every message of the edge node since
        the mark."""
        with self.sub.lock:
            got = self.sub.all[since:]
        prefix = f"spBv1.0/{GROUP}/"
        out = []
        for m in got:
            if not m.topic.startswith(prefix):
                continue
            kind = m.topic[len(prefix):].split("/")[0]
            # Commands are the test's own, some of them no payload at all.
            out.append((kind, None if kind.endswith("CMD") else decode(m.payload), m))
        return out

    def expect(self, kind, check=lambda p: True, since=0, timeout=10):
        found = []

        def look():
            found[:] = [p for k, p, _ in self.node_messages(since) if k == kind and check(p)]
            return found
        wait_for(f"{kind} as expected (seen: {[k for k, _, _ in self.node_messages(since)]})", look, timeout)
        return found[0]

    def births(self, since=0):
        nbirth = self.expect("NBIRTH", since=since)
        dbirth = self.expect("DBIRTH", since=since)
        self.learn(nbirth)
        self.learn(dbirth)
        return nbirth, dbirth

    def learn(self, birth):
        for m in birth["metrics"]:
            self.aliases[m["alias"]] = m["name"]

    def values(self, p):
        """A payload's metrics as name -> value (None when null), by alias."""
        return {self.aliases[m["alias"]]: m["value"] for m in p["metrics"]}

    def send(self, kind, data, retain=False):
        self.sub.client.publish(self.topic(kind), data, qos=1, retain=retain).wait_for_publish(5)


def case_births_name_every_metric_with_aliases(b):
    b.card.pxbsim("jumper", "3", "current")
    b.card.pxbsim("jumper", "4", "bi")
    b.card.pxbsim("wiring", "switches")
    b.card.pxbsim("set-di", "0xA5C3")
    before = time.time() * 1000
    b.start()
    nbirth, dbirth = b.births()
    assert nbirth["seq"] == 0 and dbirth["seq"] == 1
    assert abs(nbirth["timestamp"] - before) < 10_000
    node = {m["name"]: m for m in nbirth["metrics"]}
    assert set(node) == {"bdSeq", "Node Control/Rebirth"}
    assert node["bdSeq"]["datatype"] == UINT64 and node["bdSeq"]["value"] == 0
    assert node["Node Control/Rebirth"]["datatype"] == BOOLEAN and node["Node Control/Rebirth"]["value"] is False
    show = b.card.show()
    assert [m["name"] for m in dbirth["metrics"]] == device_metric_names(show["jumpers"])
    # Aliases: one per metric, across the node and its device.
    aliases = [m["alias"] for m in nbirth["metrics"] + dbirth["metrics"]]
    assert len(set(aliases)) == len(aliases)
    expected_type = {"Card/State": STRING, "Card/Faults": STRING, "Inputs/Word": UINT16, "Outputs/Word": UINT16}
    for m in dbirth["metrics"]:
        want = expected_type.get(m["name"], BOOLEAN if "/DI" in m["name"] else
                                 UINT16 if m["name"].endswith("/Code") else FLOAT)
        assert m["datatype"] == want, m
        assert "timestamp" in m and m["value"] is not None, m
    values = b.values(dbirth)
    assert values["Card/State"] == "answering" and values["Card/Faults"] == "[]"
    check_against_card(values, show)
    # A jumper moved: the device is born again with the next change, its
    # metric for channel 3 now in volts.
    mark = b.sub.mark()
    b.card.pxbsim("jumper", "3", "bi")
    b.card.pxbsim("set-di", "0x0001")
    dbirth = b.expect("DBIRTH", since=mark)
    b.learn(dbirth)
    assert [m["name"] for m in dbirth["metrics"]] == device_metric_names(b.card.show()["jumpers"])
    check_against_card(b.values(dbirth), b.card.show())


def case_ddata_carries_only_the_changed_inputs(b):
    b.card.pxbsim("wiring", "switches")
    b.start()
    _, dbirth = b.births()
    for word, changed in [(0x00F0, 0x00F0), (0x0FF0, 0x0F00), (0x0FE0, 0x0010)]:
        mark = b.sub.mark()
        before = time.time() * 1000
        b.card.pxbsim("set-di", hex(word))
        data = b.expect("DDATA", lambda p: b.values(p).get("Inputs/Word") == word, since=mark)
        after = time.time() * 1000
        values = b.values(data)
        assert set(values) == {"Inputs/Word"} | {f"Inputs/DI{n}" for n in range(16) if changed >> n & 1}, values
        assert all("name" not in m for m in data["metrics"]), data
        # Each metric's time is the change's, one for all, within the step.
        times = {m["timestamp"] for m in data["metrics"]}
        assert len(times) == 1 and before - 5 <= times.pop() <= after + 5, (before, data, after)
        check_against_card(values, b.card.show())


def case_seq_counts_on_and_wraps(b):
    b.start()
    b.births()
    # Each write says the new outputs, and the loopback the new inputs:
    # well past 256 messages.
    for n in range(150):
        b.send("DCMD", payload(metric("Outputs/Word", datatype=UINT16, int_value=n % 2 * 0xFFFF ^ n)))
    wait_for("the last write", lambda: b.card.show()["do"] == (149 % 2 * 0xFFFF ^ 149))
    time.sleep(0.3)
    seqs = [p["seq"] for k, p, _ in b.node_messages() if k in ("NBIRTH", "DBIRTH", "DDATA")]
    assert len(seqs) > 257 and seqs[:2] == [0, 1]
    assert all(nxt == (s + 1) % 256 for s, nxt in zip(seqs, seqs[1:])), seqs
    assert all(0 <= s <= 255 for s in seqs)


def case_rebirth_on_ncmd(b):
    b.card.pxbsim("wiring", "switches")
    b.start()
    nbirth, _ = b.births()
    b.card.pxbsim("set-di", "0x1234")
    b.expect("DDATA", lambda p: b.values(p).get("Inputs/Word") == 0x1234)
    for rebirth in [metric("Node Control/Rebirth", datatype=BOOLEAN, boolean_value=True),
                    metric(alias=nbirth["metrics"][[m["name"] for m in nbirth["metrics"]].index(
                        "Node Control/Rebirth")]["alias"], boolean_value=True)]:
        mark = b.sub.mark()
        # Rebirth false asks for nothing.
        b.send("NCMD", payload(metric("Node Control/Rebirth", datatype=BOOLEAN, boolean_value=False)))
        b.send("NCMD", payload(rebirth))
        again, dbirth = b.births(since=mark)
        assert again["seq"] == 0 and dbirth["seq"] == 1
        assert b.values(again)["bdSeq"] == b.values(nbirth)["bdSeq"]
        assert b.values(dbirth)["Inputs/Word"] == 0x1234
        time.sleep(0.2)
        assert [k for k, _, _ in b.node_messages(mark) if not k.endswith("CMD")] == ["NBIRTH", "DBIRTH"]


def case_dcmd_writes_change_the_card(b):
    b.card.pxbsim("jumper", "3", "current")
    b.card.pxbsim("jumper", "4", "bi")
    b.start()
    _, dbirth = b.births()
    alias = {m["name"]: m["alias"] for m in dbirth["metrics"]}
    for metrics, check in [
        ([metric("Outputs/Word", datatype=UINT16, int_value=0x1234)], lambda s: s["do"] == 0x1234),
        ([metric(alias=alias["DA/2/Code"], int_value=4095)], lambda s: s["da"][2] == 4095),
        ([metric("DA/1/Volts", datatype=FLOAT, float_value=2.5)], lambda s: s["da"][1] == 2048),
        ([metric("DA/4/Volts", datatype=DOUBLE, double_value=-2.5)], lambda s: s["da"][4] == 1024),
        ([metric(alias=alias["DA/3/mA"], float_value=20.0)], lambda s: s["da"][3] == 4095),
        ([metric("DA/0/Code", int_value=100), metric("Outputs/Word", long_value=7)],
         lambda s: s["da"][0] == 100 and s["do"] == 7),
    ]:
        mark = b.sub.mark()
        b.send("DCMD", payload(*metrics))
        wait_for("the write on the card", lambda: check(b.card.show()))
        # The device says its new values, each checked against the card.
        data = b.expect("DDATA", since=mark)
        check_against_card(b.values(data), b.card.show())
    wait_for("the last values said", lambda: b.values(b.node_messages()[-1][1]).get("Inputs/Word") == 7)


def case_bad_dcmd_changes_nothing(b):
    b.card.pxbsim("jumper", "3", "current")
    b.start()
    b.births()
    b.send("DCMD", payload(metric("Outputs/Word", int_value=0x0F0F), metric("DA/1/Code", int_value=77)))
    wait_for("a first write", lambda: b.card.show()["da"][1] == 77)
    time.sleep(0.2)
    before, writes = b.card.show(), len(b.card.writes())
    mark = b.sub.mark()
    cases = [
        (payload(metric("DA/2/Code", int_value=4096)), "out of range: 0-4095"),
        (payload(metric("Outputs/Word", int_value=65536)), "out of range: 0-65535"),
        (payload(metric("Outputs/Word", datatype=INT32, int_value=-1)), "word -1 is out of range"),
        (payload(metric("DA/2/Volts", float_value=6.0)), "out of range"),
        (payload(metric("DA/3/Volts", float_value=1.0)), "jumpered for current"),
        (payload(metric("DA/2/mA", float_value=4.0)), "jumpered for volts"),
        (payload(metric("DA/2/Code", float_value=12.5)), "not a whole number"),
        (payload(metric("DA/2/Code", string_value="12")), "has no number"),
        (payload(metric("DA/2/Code", is_null=True)), "is null"),
        (payload(metric("DA/2/Code")), "has no number"),
        (payload(metric("Inputs/Word", int_value=1)), "read-only"),
        (payload(metric("Card/State", string_value="lost")), "read-only"),
        (payload(metric("DA/7/Code", int_value=1)), "no such writable metric"),
        (payload(metric(alias=9999, int_value=1)), "no such writable metric"),
        (payload(), "no metrics"),
        (b"\xff\xff\xff", "no Sparkplug B payload"),
        # All or nothing: the good word does not go when the code is refused.
        (payload(metric("Outputs/Word", int_value=1), metric("DA/2/Code", int_value=5000)), "DA/2/Code"),
    ]
    # Paced: the agent's log holds back a sixth line of a kind in a second.
    for data, why in cases:
        pattern = r"DCMD refused: .*" + re.escape(why)
        seen = len(re.findall(pattern, b.agent.text()))
        b.send("DCMD", data)
        b.agent.wait_log(pattern, count=seen + 1)
        time.sleep(0.25)
    b.send("DCMD", payload(metric("Outputs/Word", int_value=3)), retain=True)
    b.agent.wait_log(r"DCMD refused: a retained command")
    time.sleep(0.25)
    b.sub.client.publish(b.topic("DCMD"), b"", qos=1, retain=True).wait_for_publish(5)
    b.agent.wait_log(r"DCMD refused: ", count=len(cases) + 2)
    assert b.card.show() == before
    assert len(b.card.writes()) == writes
    assert not [k for k, _, _ in b.node_messages(mark) if not k.endswith("CMD")]


def case_read_only_refuses_dcmd_and_stops_with_deaths(b):
    b.start("--read-only")
    nbirth, _ = b.births()
    before = b.card.show()
    b.send("DCMD", payload(metric("Outputs/Word", int_value=0x00FF)))
    b.agent.wait_log(r"DCMD refused: the agent is read-only")
    assert b.card.show() == before
    mark = b.sub.mark()
    b.send("NCMD", payload(metric("Node Control/Rebirth", boolean_value=True)))
    b.births(since=mark)
    b.agent.stop()
    ddeath = b.expect("DDEATH", since=mark)
    assert ddeath["seq"] == 2 and not ddeath["metrics"]
    ndeath = b.expect("NDEATH", since=mark)
    assert [(m["name"], m["value"]) for m in ndeath["metrics"]] == [("bdSeq", b.values(nbirth)["bdSeq"])]


def case_card_absent_said_as_null(b):
    b.start()
    b.births()
    mark = b.sub.mark()
    b.card.pxbsim("fault", "add", "absent")
    data = b.expect("DDATA", lambda p: b.values(p).get("Card/State") == "absent", since=mark)
    values = b.values(data)
    assert values["Inputs/Word"] is None and values["Outputs/Word"] is None and values["DA/0/Code"] is None
    assert all(m.get("is_null") for m in data["metrics"] if b.aliases[m["alias"]] not in ("Card/State", "Card/Faults"))
    mark = b.sub.mark()
    b.card.pxbsim("fault", "clear", "all")
    data = b.expect("DDATA", lambda p: b.values(p).get("Card/State") == "answering", since=mark)
    check_against_card(b.values(data), b.card.show())
    assert b.values(data)["Inputs/Word"] == 0


def case_sigkill_ndeath_will_and_bdseq_across_reconnect(b):
    # A collector whose session the broker keeps, QoS 0 messages too: what
    # the agent says while the collector reconnects is not lost to it.
    broker = b.start_broker("queue_qos0_messages true\n", persistence=True)
    b.sub = b.start_subscriber(broker.port, "spBv1.0/#", persistent=True)
    agent = b.start(broker=broker)
    first, _ = b.births()
    broker.stop()
    agent.wait_log(r"disconnected from ")
    mark = b.sub.mark()
    broker.start()
    agent.wait_log(r"connected to .*bdSeq", count=2)
    again, dbirth = b.births(since=mark)
    assert b.values(again)["bdSeq"] > b.values(first)["bdSeq"]
    assert again["seq"] == 0 and dbirth["seq"] == 1
    # Killed: the broker says NDEATH with this session's bdSeq.
    mark = b.sub.mark()
    agent.process.kill()
    agent.process.wait(timeout=10)
    ndeath = b.expect("NDEATH", since=mark)
    assert [(m["name"], m["value"]) for m in ndeath["metrics"]] == [("bdSeq", b.values(again)["bdSeq"])]
    assert "seq" not in ndeath


CASES = [
    case_births_name_every_metric_with_aliases,
    case_ddata_carries_only_the_changed_inputs,
    case_seq_counts_on_and_wraps,
    case_rebirth_on_ncmd,
    case_dcmd_writes_change_the_card,
    case_bad_dcmd_changes_nothing,
    case_read_only_refuses_dcmd_and_stops_with_deaths,
    case_card_absent_said_as_null,
    case_sigkill_ndeath_will_and_bdseq_across_reconnect,
]


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.__name__[5:])
def test_sparkplug(case, card, broker, agent, subscriber):
    case(Bench(card, broker, agent, subscriber))


DOCS = Path(__file__).resolve().parents[2] / "docs" / "mqtt.md"


@pytest.mark.skipif(shutil.which("unshare") is None or shutil.which("ip") is None
                    or shutil.which("mosquitto_rr") is None, reason="unshare, ip or mosquitto_rr is missing")
def test_docs_sparkplug_session_runs_as_written(tmp_path):
    """docs/mqtt.md's Sparkplug B session, its commands as written, in a
    network, mount and process namespace of its own (port 1883, the card
    "bench" and every process are nobody else's and end with it), a
    mosquitto on 127.0.0.1:1883 standing for Debian's."""
    section = DOCS.read_text().split("## Sparkplug B\n", 1)[1].split("\n## ", 1)[0]
    block = re.findall(r"```console\n(.*?)```", section, re.S)[0]
    steps = []
    for line in block.splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    bin_dirs = ":".join(sorted({os.path.dirname(p) for p in (PXBMQTTD, PXBSIM, PXBTEST)}))
    (tmp_path / "broker.conf").write_text("listener 1883 127.0.0.1\nallow_anonymous true\nuser root\n")
    script = ["set -u", "mount -t tmpfs tmpfs /dev/shm && ip link set lo up || exit 77",
              f"export PATH={bin_dirs}:$PATH HOME={tmp_path}", "unset PXB7342_CARD",
              f"{MOSQUITTO} -c broker.conf >broker.log 2>&1 &",
              "for i in $(seq 200); do mosquitto_pub -t up -m 1 2>/dev/null && break; sleep 0.05; done"]
    for i, (command, _) in enumerate(steps):
        if command.endswith("&"):
            script.append(f"echo '@@@ {i}'; {command} agent=$!")
        else:
            script.append(f"echo '@@@ {i}'; {{\ntimeout 20 sh -c {shlex_quote(command)}\n}} 2>&1")
    script.append("kill $agent; wait $agent; echo '@@@ status'; echo $?")
    done = subprocess.run(["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
                           "--map-root-user", "sh", "-c", "\n".join(script)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    if done.returncode == 77:
        pytest.skip("no network, mount and process namespace here: " + done.stderr)
    parts = re.split(r"^@@@ (\S+)\n", done.stdout, flags=re.M)
    outputs = dict(zip(parts[1::2], parts[2::2]))
    log = (tmp_path / "agent.log").read_text() if (tmp_path / "agent.log").exists() else ""
    for i, (command, shown) in enumerate(steps):
        assert outputs.get(str(i), "").splitlines() == shown, f"{command}\n{done.stdout}{done.stderr}\n{log}"
    assert "NCMD: rebirth" in log and outputs["status"].strip() == "0", log


def shlex_quote(text):
    import shlex
    return shlex.quote(text)
