# SPDX-License-Identifier: MIT
"""Many clients at once: none refused below the limit, none starved, an idle
one held open all along, every answer the card's."""

import threading

from conftest import frame, read_reply

CLIENTS = 50
REQUESTS = 1000
INPUTS = 0x3CC3


def test_fifty_clients_and_an_idle_one(card, server):
    card.pxbsim("set-di", hex(INPUTS))
    srv = server("--max-clients", str(CLIENTS + 1))
    idle = srv.raw()
    srv.wait_log(r"connection from", count=1)
    wrong = []
    answered = [0] * CLIENTS
    start = threading.Barrier(CLIENTS)

    def work(k):
        client = srv.client()
        start.wait()
        channel = k % 6
        for i in range(REQUESTS):
            if i % 2:
                reply = client.read_input_registers(0, 1, slave=1)
                if reply.isError() or reply.registers != [INPUTS]:
                    wrong.append((k, i, reply))
            else:
                # Each client writes and reads back a register only it and
                # its neighbours use: what it reads is one client's write.
                reply = client.write_register(channel, k * 10 % 4096, slave=1)
                if reply.isError():
                    wrong.append((k, i, reply))
            answered[k] += 1
        client.close()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not any(t.is_alive() for t in threads)
    assert wrong == []
    assert answered == [REQUESTS] * CLIENTS
    log = srv.text()
    assert "refused" not in log
    assert srv.wait_logged("connection from", CLIENTS + 1) == CLIENTS + 1
    # The idle client was held open all along, and is answered now.
    idle.sendall(frame(0x04, bytes.fromhex("00000001"), transaction=7))
    assert read_reply(idle)[7:] == bytes([0x04, 2]) + INPUTS.to_bytes(2, "big")
    # Every D/A channel holds the code of one of the clients that wrote it.
    for channel, code in enumerate(card.show()["da"]):
        assert code in {k * 10 % 4096 for k in range(channel, CLIENTS, 6)}


def test_one_client_past_the_limit_is_closed_with_a_log_line(card, server):
    srv = server("--max-clients", "2")
    first, second = srv.client(), srv.client()
    srv.wait_log(r"connection from .*, 2 of 2")
    third = srv.raw()
    srv.wait_log(r"refused 127\.0\.0\.1:\d+: 2 clients already")
    assert third.recv(1) == b""
    assert not first.read_input_registers(0, 1, slave=1).isError()
    assert not second.read_input_registers(0, 1, slave=1).isError()
    first.close()
    srv.wait_log(r"closed 127\.0\.0\.1:\d+: closed by the client")
    assert not srv.client().read_input_registers(0, 1, slave=1).isError()
