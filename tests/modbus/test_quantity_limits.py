# SPDX-License-Identifier: MIT
"""The quantity limits of each function as the Modbus protocol sets them
(read: 2000 bits or 125 registers; write: 1968 bits or 123 registers),
checked before the address: a quantity within its limit on addresses the
map does not have is exception 2, one past its limit exception 3. Raw
frames, so that no client's own checks stand between."""

import pytest

from conftest import frame, read_reply


def read(function, quantity):
    return frame(function, (0).to_bytes(2, "big") + quantity.to_bytes(2, "big"))


def write_coils(quantity):
    data = bytes((quantity + 7) // 8)
    return frame(0x0F, (0).to_bytes(2, "big") + quantity.to_bytes(2, "big") + bytes([len(data)]) + data)


def write_registers(quantity):
    data = bytes(2 * quantity)
    return frame(0x10, (0).to_bytes(2, "big") + quantity.to_bytes(2, "big") + bytes([len(data)]) + data)


# (request, the exception code of its reply). 124 registers to write do not
# fit in a frame (253 bytes of PDU at most): no such request can be sent.
LIMITS = [
    ("read coils 2000", read(0x01, 2000), 2),
    ("read coils 2001", read(0x01, 2001), 3),
    ("read discrete inputs 2000", read(0x02, 2000), 2),
    ("read discrete inputs 2001", read(0x02, 2001), 3),
    ("read holding registers 125", read(0x03, 125), 2),
    ("read holding registers 126", read(0x03, 126), 3),
    ("read input registers 125", read(0x04, 125), 2),
    ("read input registers 126", read(0x04, 126), 3),
    ("write coils 1968", write_coils(1968), 2),
    ("write coils 1969", write_coils(1969), 3),
    ("write registers 123", write_registers(123), 2),
]


@pytest.mark.parametrize("request_bytes,code", [c[1:] for c in LIMITS], ids=[c[0] for c in LIMITS])
def test_quantity_is_checked_against_its_functions_limit_before_the_address(card, server, request_bytes, code):
    with server().raw() as sock:
        sock.sendall(request_bytes)
        reply = read_reply(sock)
    assert reply[7:] == bytes([request_bytes[7] | 0x80, code])
