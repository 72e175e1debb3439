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


def test_watchdog_sets_outputs_to_zero_once(card, server):
    srv = server("--watchdog", "300")
    client = srv.client()
    client.write_registers(0, [4095, 1, 2, 3, 4, 5, 0xFFFF], slave=1)
    assert card.show()["do"] == 0xFFFF
    srv.wait_log(r"watchdog: no request for 300 ms: outputs and D/A channels set to 0")
    state = card.show()
    assert state["da"] == [0] * 6 and state["do"] == 0
    # Once: silence goes on, and nothing more is written.
    seq = card.last_seq()
    time.sleep(1.0)
    assert srv.text().count("watchdog: no request") == 1
    assert card.writes_since(seq) == []
    # Requests again: it is armed anew, and the server answers what it wrote.
    assert client.read_holding_registers(0, 7, slave=1).registers == [0] * 7
    srv.wait_log(r"watchdog: requests again")
    client.write_register(3, 100, slave=1)
    srv.wait_log(r"watchdog: no request for 300 ms", count=2)
    assert card.show()["da"] == [0] * 6


def test_watchdog_quiet_while_requests_come(card, server):
    srv = server("--watchdog", "1500")
    client = srv.client()
    client.write_register(6, 0x1111, slave=1)
    end = time.monotonic() + 3
    while time.monotonic() < end:
        assert not client.read_input_registers(0, 1, slave=1).isError()
        time.sleep(0.05)
    assert "watchdog:" not in srv.text()
    assert card.show()["do"] == 0x1111


def test_a_flood_of_refusals_is_counted_not_logged_line_by_line(card, server):
    srv = server("--allow", "127.0.0.2/32")
    flood = 300
    for _ in range(flood):
        sock = srv.raw("127.0.0.1")
        sock.close()
    # Every refusal is either a line or counted in one, within about a second.
    refusal = r"refused 127\.0\.0\.1:\d+: no --allow rule"
    assert srv.wait_logged(refusal, flood) == flood, srv.text()
    written = len(re.findall(rf"^{refusal}", srv.text(), re.M))
    assert written <= 15, f"{written} refusal lines for {flood} refusals"
