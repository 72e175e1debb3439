# SPDX-License-Identifier: MIT
"""The server keeps serving whatever clients and the card do."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import frame, logged, read_reply

READ_INPUTS = frame(0x04, bytes.fromhex("00000001"))


def answers(srv):
    client = srv.client()
    reply = client.read_input_registers(0, 1, slave=1)
    client.close()
    return not reply.isError()


def closed(sock):
    """Whether the server closed the connection (a reset when bytes were left unread)."""
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def test_a_request_in_pieces_and_several_in_one(card, server):
    srv = server()
    slow, other = srv.raw(), srv.client()
    write = frame(0x10, bytes.fromhex("0000000204") + (123).to_bytes(2, "big") + (456).to_bytes(2, "big"))
    for byte in write[:-1]:
        slow.sendall(bytes([byte]))
        time.sleep(0.01)
        # Meanwhile another client is answered at once.
        assert not other.read_coils(0, 1, slave=1).isError()
    assert card.show()["da"][:2] == [0, 0]
    slow.sendall(write[-1:])
    assert read_reply(slow)[7:] == bytes.fromhex("1000000002")
    assert card.show()["da"][:2] == [123, 456]
    slow.sendall(frame(0x06, bytes.fromhex("00060001"), 1) + frame(0x03, bytes.fromhex("00060001"), 2))
    assert read_reply(slow)[:2] == b"\x00\x01"
    assert read_reply(slow)[7:] == bytes.fromhex("03020001")


def test_pipelined_replies_in_order(card, server):
    srv = server()
    sock = srv.raw()
    sock.sendall(b"".join(frame(0x06, (6).to_bytes(2, "big") + t.to_bytes(2, "big"), t) for t in range(1, 21)))
    assert [int.from_bytes(read_reply(sock)[:2], "big") for _ in range(20)] == list(range(1, 21))
    assert card.show()["do"] == 20


# Bytes that are no Modbus TCP request: the connection is closed, the server goes on.
GARBAGE = [
    ("protocol 1", b"\x00\x01\x00\x01\x00\x06\x01\x04\x00\x00\x00\x01"),
    ("length 0", b"\x00\x01\x00\x00\x00\x00\x01"),
    ("length 1", b"\x00\x01\x00\x00\x00\x01\x01"),
    ("length 255", b"\x00\x01\x00\x00\x00\xff\x01" + bytes(254)),
    ("text", b"GET / HTTP/1.0\r\n\r\n"),
]


@pytest.mark.parametrize("garbage", [g[1] for g in GARBAGE], ids=[g[0] for g in GARBAGE])
def test_garbage_closes_that_connection_only(card, server, garbage):
    srv = server()
    other = srv.client()
    sock = srv.raw()
    sock.sendall(garbage)
    srv.wait_log(r"closed 127\.0\.0\.1:\d+: sent bytes that are not a Modbus TCP request")
    assert closed(sock)
    assert not other.read_coils(0, 1, slave=1).isError()
    assert card.show()["do"] == 0


KILLED_CLIENT = r"""
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(bytes.fromhex(sys.argv[2]))
print("sent", flush=True)
time.sleep(60)
"""


def test_a_client_killed_mid_request(card, server):
    srv = server()
    half = frame(0x10, bytes.fromhex("000000020400640065"))[:9]
    client = subprocess.Popen([sys.executable, "-c", KILLED_CLIENT, str(srv.port), half.hex()],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert client.stdout.readline() == "sent\n"
        srv.wait_log(r"connection from")
    finally:
        client.send_signal(signal.SIGKILL)
        client.wait()
    srv.wait_log(r"closed 127\.0\.0\.1:\d+: closed by the client in the middle of a request")
    assert card.show()["da"] == [0] * 6
    assert answers(srv)


def test_an_idle_client_is_closed(card, server):
    srv = server("--idle-timeout", "1")
    sock = srv.raw()
    sock.sendall(READ_INPUTS[:5])  # a request begun and never finished
    srv.wait_log(r"closed 127\.0\.0\.1:\d+: no request for 1 s", timeout=10)
    assert closed(sock)


def test_card_removed_under_the_server(users_card, server):
    card = users_card
    srv = server(on=card)
    client = srv.client()
    assert not client.write_register(6, 0x0101, slave=1).isError()
    card.pxbsim("remove", card.name)
    # The card counts as removed once its name has named nothing for a moment.
    deadline = time.monotonic() + 10
    while not client.write_register(6, 0x0202, slave=1).isError():
        assert time.monotonic() < deadline, "the server never saw the card go"
        time.sleep(0.02)
    srv.wait_log(r"card sim:\S+ failed: .*; requests get exception 4")
    reply = client.write_register(6, 0x0404, slave=1)
    assert reply.isError() and reply.exception_code == 4, reply
    reply = client.read_input_registers(0, 1, slave=1)
    assert reply.isError() and reply.exception_code == 4
    # A write that failed is not claimed: the server answers what did reach the card.
    card.pxbsim("reset")
    assert client.read_holding_registers(6, 1, slave=1).registers[0] in (0x0101, 0x0202)
    assert not client.write_register(6, 0x0303, slave=1).isError()
    srv.wait_log(r"card sim:\S+ answers again")
    assert card.show()["do"] == 0x0303


def test_card_absent_under_the_server(card, server):
    srv = server()
    client = srv.client()
    card.pxbsim("fault", "add", "absent")
    assert client.read_input_registers(0, 1, slave=1).registers == [0xFFFF]
    srv.wait_log(r"card sim:\S+: the inputs read 0xFFFF: every line high, or no card answers")
    card.pxbsim("fault", "clear")
    assert client.read_input_registers(0, 1, slave=1).registers == [0]
    assert srv.text().count("the inputs read 0xFFFF") == 1


def test_signals(card, server):
    srv = server()
    client = srv.client()
    srv.process.send_signal(signal.SIGHUP)
    srv.wait_log(r"SIGHUP: nothing is re-read")
    assert not client.read_coils(0, 1, slave=1).isError()
    srv.process.send_signal(signal.SIGINT)
    assert srv.process.wait(timeout=10) == 0
    assert "SIGINT received" in srv.text() and "stopping: 1 connection closed" in srv.text()


# (arguments, what the one error line says): exit status 2, nothing listens;
# the line is followed by the pointer to --help, as every tool of the kit
# gives it.
BAD_COMMAND_LINES = [
    (["--listen", "localhost"], "is not ADDR[:PORT] with an IPv4 ADDR"),
    (["--listen", "[::1"], "or [ADDR][:PORT] with an IPv6 one"),
    (["--listen", "::1:502"], "or [ADDR][:PORT] with an IPv6 one"),
    (["--allow", "::1/129"], "is not ADDR[/PREFIX][=read|=write]"),
    (["--allow", "2001:db8::1/32"], "the address has bits set past the prefix"),
    (["--listen", "127.0.0.1:70000"], "out of range: 0-65535"),
    (["--allow", "127.0.0.1/33"], "is not ADDR[/PREFIX][=read|=write]"),
    (["--allow", "127.0.0.1=all"], "is not ADDR[/PREFIX][=read|=write]"),
    (["--allow", "127.0.0.1/8"], "the address has bits set past the prefix"),
    (["--watchdog", "0"], "out of range: 1-3600000"),
    (["--max-clients", "x"], "out of range: 1-1000"),
    (["--card", "sim:bad/name"], "names no card"),
    (["--frobnicate"], "unknown option --frobnicate"),
    (["stray"], 'unknown argument "stray"'),
    (["--read-only=yes"], "--read-only takes no value"),
    # Which of the two was meant? (--allow adds a rule each time.)
    (["--card", "sim:a", "--card=sim:b"], "--card is given twice"),
    (["--watchdog", "100", "--watchdog", "200"], "--watchdog is given twice"),
]


@pytest.mark.parametrize("args,message", BAD_COMMAND_LINES, ids=[" ".join(b[0]) for b in BAD_COMMAND_LINES])
def test_bad_command_lines(card, args, message):
    from conftest import PXBMODBUSD
    done = subprocess.run([PXBMODBUSD, *args], env=card.env, capture_output=True, text=True, timeout=10)
    assert done.returncode == 2
    lines = done.stderr.split("\n")
    assert len(lines) == 3 and lines[2] == "", done.stderr
    assert lines[0].startswith("pxbmodbusd: ") and message in lines[0]
    assert lines[1] == "Try 'pxbmodbusd --help'."


def test_an_address_in_use(card, server):
    from conftest import PXBMODBUSD
    srv = server()
    done = subprocess.run([PXBMODBUSD, "--listen", f"127.0.0.1:{srv.port}"], env=card.env,
                          capture_output=True, text=True, timeout=10)
    assert done.returncode == 2
    assert done.stderr == f"pxbmodbusd: cannot listen on 127.0.0.1:{srv.port}: Address already in use\n"


def test_a_client_that_takes_no_replies_is_closed(card, server):
    import socket
    import threading
    srv = server()
    greedy = socket.socket()
    greedy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    greedy.connect(("127.0.0.1", srv.port))
    other = srv.client()
    requests = READ_INPUTS * 400000

    def flood():
        try:
            greedy.sendall(requests)
        except OSError:
            pass  # closed by the server, as it should

    sender = threading.Thread(target=flood, daemon=True)
    sender.start()
    srv.wait_log(r"closed 127\.0\.0\.1:\d+: does not take its replies", timeout=30)
    assert not other.read_coils(0, 1, slave=1).isError()
    greedy.close()
    sender.join(timeout=10)


@pytest.mark.skipif(shutil.which("prlimit") is None, reason="prlimit is missing")
def test_out_of_descriptors_it_waits_and_serves_on(card, tmp_path):
    from conftest import PXBMODBUSD
    log = tmp_path / "server.log"
    with open(log, "w") as err:
        process = subprocess.Popen(["prlimit", "--nofile=14", PXBMODBUSD, "--listen", "127.0.0.1:0",
                                    "--max-clients", "50"], env=card.env, stderr=err, stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while "listening on" not in log.read_text():
            assert time.monotonic() < deadline and process.poll() is None, log.read_text()
            time.sleep(0.02)
        port = int(log.read_text().split("127.0.0.1:")[1].split(" ")[0])
        first = socket.create_connection(("127.0.0.1", port), timeout=5)
        extra = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(12)]
        time.sleep(1)
        first.sendall(READ_INPUTS)
        assert read_reply(first)[7:9] == bytes([0x04, 2])
        for s in extra:
            s.close()
        first.close()
    finally:
        process.terminate()
        assert process.wait(timeout=10) == 0
    # Paused between tries, not spinning: at most about ten tries a second,
    # written or counted (the counts are all out once the server has ended).
    said = log.read_text()
    assert "cannot accept a connection: Too many open files; trying again in" in said
    assert logged(said, "cannot accept") <= 15, said
