# SPDX-License-Identifier: MIT
"""The allow-list and read-only mode, from two source addresses on loopback;
the watchdog."""

import re
import time

import pytest

# (server options, source address, "refused" | "read" | "write")
CASES = [
    ([], "127.0.0.1", "write"),
    ([], "127.0.0.2", "write"),
    (["--allow", "127.0.0.1/32"], "127.0.0.1", "write"),
    (["--allow", "127.0.0.1/32"], "127.0.0.2", "refused"),
    (["--allow", "127.0.0.2=read", "--allow", "127.0.0.1"], "127.0.0.2", "read"),
    (["--allow", "127.0.0.2=read", "--allow", "127.0.0.1"], "127.0.0.1", "write"),
    (["--allow", "127.0.0.0/8=read", "--allow", "127.0.0.2/32=write"], "127.0.0.2", "write"),
    (["--allow", "127.0.0.0/8=read", "--allow", "127.0.0.2/32=write"], "127.0.0.1", "read"),
    (["--allow", "10.0.0.0/8"], "127.0.0.1", "refused"),
    (["--read-only"], "127.0.0.1", "read"),
    (["--read-only", "--allow", "127.0.0.2=write"], "127.0.0.2", "read"),
]


@pytest.mark.parametrize("options,source,level", CASES,
                         ids=[f"{' '.join(c[0]) or 'default'} from {c[1]}" for c in CASES])
def test_access_levels(card, server, options, source, level):
    srv = server(*options)
    if level == "refused":
        sock = srv.raw(source)
        srv.wait_log(rf"refused {source}:\d+: no --allow rule holds its address")
        assert sock.recv(1) == b""
        return
    client = srv.client(source)
    srv.wait_log(rf"connection from {source}:\d+ \({'read only' if level == 'read' else 'read-write'}\)")
    assert client.read_input_registers(0, 1, slave=1).registers == [0]
    before = card.show()
    for write in (lambda: client.write_register(6, 0x00F0, slave=1),
                  lambda: client.write_coils(0, [True] * 3, slave=1)):
        reply = write()
        if level == "read":
            assert reply.isError() and reply.exception_code == 1, reply
            assert card.show() == before
        else:
            assert not reply.isError(), reply
    if level == "write":
        assert card.show()["do"] == 0x00F7


# IPv6: (where it listens, options, source, level); an IPv4 client of [::]
# comes as ::ffff:a.b.c.d, which IPv4 rules hold, IPv6 ones never.
IPV6_CASES = [
    ("[::1]:0", [], "::1", "write"),
    ("[::1]:0", ["--allow", "::1=read"], "::1", "read"),
    ("[::]:0", [], "::1", "write"),
    ("[::]:0", [], "127.0.0.1", "write"),
    ("[::]:0", ["--allow", "::1/128"], "127.0.0.1", "refused"),
    ("[::]:0", ["--allow", "127.0.0.0/8=read", "--allow", "::/0"], "127.0.0.1", "read"),
    ("[::]:0", ["--allow", "127.0.0.0/8=read", "--allow", "::/0"], "::1", "write"),
    ("[::]:0", ["--allow", "0.0.0.0/0"], "::1", "refused"),
    ("[::]:0", ["--allow", "::/0"], "127.0.0.1", "refused"),
]


@pytest.mark.parametrize("listen,options,source,level", IPV6_CASES,
                         ids=[f"{c[0]} {' '.join(c[1]) or 'default'} from {c[2]}" for c in IPV6_CASES])
def test_ipv6_listening_and_rules(card, server, listen, options, source, level):
    srv = server(*options, listen=listen)
    shown = f"\\[{source}\\]" if ":" in source else source.replace(".", "\\.")
    if level == "refused":
        sock = srv.raw(source)
        srv.wait_log(rf"refused {shown}:\d+: no --allow rule holds its address")
        assert sock.recv(1) == b""
        return
    client = srv.client(source)
    srv.wait_log(rf"connection from {shown}:\d+ \({'read only' if level == 'read' else 'read-write'}\)")
    reply = client.write_register(6, 0x0A0A, slave=1)
    assert reply.isError() == (level == "read"), reply
    assert card.show()["do"] == (0 if level == "read" else 0x0A0A)


def watchdog_state(client):
    """Input register 1: 0 off, 1 waiting, 2 armed, 3 tripped, 4 card lost."""
    return client.read_input_registers(1, 1, slave=1).registers[0]


def test_watchdog_sets_outputs_to_zero_once(card, server):
    srv = server("--watchdog", "300")
    client = srv.client()
    assert watchdog_state(client) == 1
    client.write_registers(0, [4095, 1, 2, 3, 4, 5, 0xFFFF], slave=1)
    assert card.show()["do"] == 0xFFFF
    assert watchdog_state(client) == 2
    srv.wait_log(r"watchdog: no accepted write for 300 ms: outputs and D/A channels set to 0")
    state = card.show()
    assert state["da"] == [0] * 6 and state["do"] == 0
    assert watchdog_state(client) == 3
    # Once: silence goes on, and nothing more is written.
    seq = card.last_seq()
    time.sleep(1.0)
    assert srv.text().count("watchdog: no accepted write") == 1
    assert card.writes_since(seq) == []
    # A read does not arm it again; the server answers what it wrote.
    assert client.read_holding_registers(0, 7, slave=1).registers == [0] * 7
    assert watchdog_state(client) == 3
    client.write_register(3, 100, slave=1)
    srv.wait_log(r"watchdog: armed again by a write from 127\.0\.0\.1:\d+")
    srv.wait_log(r"watchdog: no accepted write for 300 ms", count=2)
    assert card.show()["da"] == [0] * 6


def test_watchdog_quiet_while_writes_come(card, server):
    srv = server("--watchdog", "1500")
    client = srv.client()
    end = time.monotonic() + 3
    while time.monotonic() < end:
        assert not client.write_register(6, 0x1111, slave=1).isError()
        time.sleep(0.05)
    assert "watchdog: no" not in srv.text()


def test_watchdog_is_not_fed_by_readers_or_refused_writes(card, server):
    """The PLC that writes dies; an HMI that polls, and one whose writes are
    refused, do not keep the outputs on."""
    srv = server("--watchdog", "400", "--allow", "127.0.0.1=write", "--allow", "127.0.0.2=read")
    plc, hmi, reader = srv.client("127.0.0.1"), srv.client("127.0.0.1"), srv.client("127.0.0.2")
    assert not plc.write_register(6, 0x00FF, slave=1).isError()
    plc.close()
    written = time.monotonic()
    while "watchdog: no accepted write" not in srv.text():
        assert time.monotonic() - written < 3, srv.text()
        assert not hmi.read_input_registers(0, 1, slave=1).isError()
        assert hmi.read_input_registers(9, 1, slave=1).exception_code == 2  # refused, no card access
        reply = reader.write_register(6, 0xFFFF, slave=1)
        assert reply.isError() and reply.exception_code == 1
        time.sleep(0.05)
    assert card.show()["do"] == 0
    assert watchdog_state(hmi) == 3


def outputs_left_on(card, server):
    """Outputs 0x0F0F, left on by an earlier run of the server."""
    earlier = server()
    assert not earlier.client().write_register(6, 0x0F0F, slave=1).isError()
    earlier.stop()
    assert card.show()["do"] == 0x0F0F


def test_watchdog_waits_for_the_first_write(card, server):
    outputs_left_on(card, server)
    srv = server("--watchdog", "200")
    client = srv.client()
    time.sleep(0.8)
    assert "watchdog: no" not in srv.text() and card.show()["do"] == 0x0F0F
    assert watchdog_state(client) == 1
    client.write_register(0, 7, slave=1)
    srv.wait_log(r"watchdog: armed by a write from 127\.0\.0\.1:\d+")
    srv.wait_log(r"watchdog: no accepted write for 200 ms: outputs and D/A channels set to 0")
    assert card.show()["do"] == 0


def test_watchdog_fed_by_any_request_runs_from_the_start(card, server):
    """Today's rule for who wants it: every request feeds it, from start-up."""
    outputs_left_on(card, server)
    srv = server("--watchdog", "300", "--watchdog-fed-by", "any")
    srv.wait_log(r"watchdog: no request for 300 ms: outputs and D/A channels set to 0")
    assert card.show()["do"] == 0
    client = srv.client()
    assert watchdog_state(client) == 3  # as it stood when the read came, which arms it again
    assert watchdog_state(client) == 2
    srv.wait_log(r"watchdog: armed again by a request from")
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        assert not client.read_coils(0, 1, slave=1).isError()
        time.sleep(0.05)
    assert srv.text().count("watchdog: no request") == 1


def test_watchdog_off_and_the_card_lost(card, server):
    assert watchdog_state(server().client()) == 0
    srv = server("--watchdog", "300")
    client = srv.client()
    assert not client.write_register(6, 0x0101, slave=1).isError()
    card.pxbsim("remove", card.name)
    srv.wait_log(r"watchdog: no accepted write for 300 ms: setting the outputs to 0 failed: .*; trying again")
    # The register alone needs no card: clients still learn of it.
    assert watchdog_state(client) == 4
    reply = client.read_input_registers(0, 2, slave=1)
    assert reply.isError() and reply.exception_code == 4


def test_a_flood_of_refusals_is_counted_not_logged_line_by_line(card, server):
    srv = server("--allow", "127.0.0.2/32")
    flood = 300
    began = time.monotonic()
    for _ in range(flood):
        sock = srv.raw("127.0.0.1")
        sock.close()
    # Every refusal is either a line or counted in one, within about a second.
    refusal = r"refused 127\.0\.0\.1:\d+: no --allow rule"
    assert srv.wait_logged(refusal, flood) == flood, srv.text()
    seconds = time.monotonic() - began
    written = len(re.findall(rf"^{refusal}", srv.text(), re.M))
    # At most 5 a second (the flood may take a few on a busy machine).
    assert written <= 5 * (int(seconds) + 2), f"{written} refusal lines for {flood} refusals in {seconds:.1f} s"
