# SPDX-License-Identifier: MIT
"""Every function code the map serves, through pymodbus, with pxbsim as the
oracle for what reached the card."""

import pytest

from conftest import frame, read_reply

DO_PORT1, DO_PORT0 = 12, 13

# (what the client does, what the card then shows)
WRITES = [
    ("write_coil", (3, True), {"do": 1 << 3}),
    ("write_coils", (8, [True, False, True, True]), {"do": 0b1101 << 8}),
    ("write_register", (2, 1234), {"da": [0, 0, 1234, 0, 0, 0]}),
    ("write_register", (6, 0xA55A), {"do": 0xA55A}),
    ("write_registers", (0, [1, 2, 3, 4, 5, 4095, 0x8001]), {"da": [1, 2, 3, 4, 5, 4095], "do": 0x8001}),
]


@pytest.mark.parametrize("method,args,expected", WRITES, ids=[f"{w[0]}{w[1][0]}" for w in WRITES])
def test_writes_reach_the_card(card, server, method, args, expected):
    client = server().client()
    reply = getattr(client, method)(*args, slave=1)
    assert not reply.isError(), reply
    state = card.show()
    for key, value in expected.items():
        assert state[key] == value


def test_reads_answer_the_card_and_what_was_written(card, server):
    card.pxbsim("set-di", "0xA55A")
    client = server().client()
    assert client.read_discrete_inputs(0, 16, slave=1).bits == [bool(0xA55A >> i & 1) for i in range(16)]
    assert client.read_discrete_inputs(9, 3, slave=1).bits[:3] == [bool(0xA55A >> i & 1) for i in (9, 10, 11)]
    assert client.read_input_registers(0, 1, slave=1).registers == [0xA55A]
    # The outputs and D/A registers are write-only: the server answers what it wrote.
    assert client.read_holding_registers(0, 7, slave=1).registers == [0] * 7
    client.write_registers(0, [10, 20, 30, 40, 50, 60, 0x0F0F], slave=1)
    client.write_coil(4, True, slave=1)
    assert client.read_holding_registers(0, 7, slave=1).registers == [10, 20, 30, 40, 50, 60, 0x0F1F]
    assert client.read_coils(0, 16, slave=1).bits == [bool(0x0F1F >> i & 1) for i in range(16)]
    assert card.show()["do"] == 0x0F1F


# (call, arguments, exception code): the card is left as it was.
EXCEPTIONS = [
    ("read_coils", (16, 1), 2),
    ("read_coils", (10, 7), 2),
    ("read_discrete_inputs", (0, 17), 2),
    ("read_holding_registers", (7, 1), 2),
    ("read_holding_registers", (0, 8), 2),
    ("read_input_registers", (2, 1), 2),
    ("read_input_registers", (0, 3), 2),
    ("write_coil", (16, True), 2),
    ("write_coils", (15, [True, True]), 2),
    ("write_register", (7, 1), 2),
    ("write_registers", (5, [1, 2, 3]), 2),
    ("write_register", (0, 4096), 3),
    ("write_register", (5, 0xFFFF), 3),
    ("write_registers", (0, [100, 200, 4096]), 3),
    ("write_registers", (4, [100, 5000, 0xFFFF]), 3),
]


@pytest.mark.parametrize("method,args,code", EXCEPTIONS, ids=[f"{e[0]}{e[1]}" for e in EXCEPTIONS])
def test_exceptions_leave_the_card_unchanged(card, server, method, args, code):
    client = server().client()
    client.write_registers(0, [7, 7, 7, 7, 7, 7, 0x1234], slave=1)
    before = card.show()
    seq = card.last_seq()
    reply = getattr(client, method)(*args, slave=1)
    assert reply.isError() and reply.exception_code == code, reply
    assert card.show() == before
    assert card.writes_since(seq) == []
    assert client.read_holding_registers(0, 7, slave=1).registers == [7, 7, 7, 7, 7, 7, 0x1234]


# (call, arguments, the port writes it makes: offset from the base, value)
PORT_WRITES = [
    ("write_coil", (9, True), [(DO_PORT1, 0x02)]),
    ("write_coils", (4, [True] * 4), [(DO_PORT0, 0xF0)]),
    ("write_coils", (6, [True] * 4), [(DO_PORT0, 0xC0), (DO_PORT1, 0x03)]),
    ("write_register", (3, 0x123), [(6, 0x01), (7, 0x23)]),
    ("write_register", (6, 0xBEEF), [(DO_PORT0, 0xEF), (DO_PORT1, 0xBE)]),
    ("write_registers", (1, [0x101, 0x202]), [(2, 1), (3, 1), (4, 2), (5, 2)]),
    ("write_registers", (5, [0xFFF, 0x00FF]), [(10, 0x0F), (11, 0xFF), (DO_PORT0, 0xFF), (DO_PORT1, 0)]),
]


@pytest.mark.parametrize("method,args,writes", PORT_WRITES, ids=[f"{p[0]}{p[1][0]}" for p in PORT_WRITES])
def test_fewest_port_writes(card, server, method, args, writes):
    client = server().client()
    seq = card.last_seq()
    assert not getattr(client, method)(*args, slave=1).isError()
    assert card.writes_since(seq) == writes


# Requests pymodbus does not send: raw frames, and the reply bytes expected.
RAW = [
    ("mask write register: not served", frame(0x16, bytes.fromhex("0006FFFF0000")), bytes([0x96, 1])),
    ("read exception status: not served", frame(0x07, b""), bytes([0x87, 1])),
    ("read coils, count 0", frame(0x01, bytes.fromhex("00000000")), bytes([0x81, 3])),
    ("read coils, PDU too short", frame(0x01, bytes.fromhex("0000")), bytes([0x81, 3])),
    ("write coil 0x1234", frame(0x05, bytes.fromhex("00001234")), bytes([0x85, 3])),
    ("write coils, byte count wrong", frame(0x0F, bytes.fromhex("0000000802FF00")), bytes([0x8F, 3])),
    ("write registers, byte count wrong", frame(0x10, bytes.fromhex("00000001030001")), bytes([0x90, 3])),
    ("function 0x81: no request has it", frame(0x81, bytes.fromhex("00000001")), bytes([0x81, 1])),
    ("unit 0xFF answered", frame(0x04, bytes.fromhex("00000001"), unit=0xFF), bytes([0x04, 2, 0, 0])),
]


@pytest.mark.parametrize("request_bytes,reply_pdu", [r[1:] for r in RAW], ids=[r[0] for r in RAW])
def test_raw_requests(card, server, request_bytes, reply_pdu):
    srv = server()
    before = card.show()
    with srv.raw() as sock:
        sock.sendall(request_bytes)
        reply = read_reply(sock)
    assert reply[:2] == request_bytes[:2] and reply[6] == request_bytes[6]
    assert reply[7:] == reply_pdu
    assert card.show() == before


def test_card_option_names_the_card(card, tmp_path):
    from conftest import Card, Server
    other = Card(card.name + "-other")
    other.pxbsim("reset")
    try:
        # PXB7342_CARD names the other card; --card wins.
        srv = Server(other, ["--card", f"sim:{card.name}"], tmp_path)
        srv.wait_log(rf"for card sim:{card.name};")
        assert not srv.client().write_register(6, 0x4321, slave=1).isError()
        assert card.show()["do"] == 0x4321 and other.show()["do"] == 0
        srv.stop()
    finally:
        other.pxbsim("remove", other.name, check=False)
