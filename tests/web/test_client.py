# SPDX-License-Identifier: MIT
"""pxbwebd against an independent client, python3-websockets (and plain
HTTP from urllib): the message format, what is refused and why, the
log-in, the limits, TLS. The card's own view (pxbsim show, log) is the
oracle of what was written."""

import asyncio
import http.client
import json
import os
import re
import socket
import ssl
import struct
import subprocess
import time
import urllib.parse

import pytest
import websockets

from conftest import PASSWORDS, PXBWEBD, basic, make_users
from service_runs import proc_status
from tls import have_openssl, make_ca


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 60))


async def connect(server, user="op", **kwargs):
    kwargs.setdefault("extra_headers", basic(user))
    ws = await websockets.connect(server.ws_url(), max_size=1 << 20, **kwargs)
    hello = json.loads(await ws.recv())
    state = json.loads(await ws.recv())
    assert hello["type"] == "hello" and state["type"] == "state", (hello, state)
    return ws, hello, state


async def answer(ws, message, timeout=5):
    """Sends message; the answer to it (states in between are passed over)."""
    await ws.send(message if isinstance(message, (str, bytes)) else json.dumps(message))
    while True:
        reply = json.loads(await asyncio.wait_for(ws.recv(), timeout))
        if reply["type"] != "state":
            return reply


async def state_where(ws, check, timeout=5):
    deadline = time.monotonic() + timeout
    while True:
        reply = json.loads(await asyncio.wait_for(ws.recv(), max(0.01, deadline - time.monotonic())))
        if reply["type"] == "state" and check(reply):
            return reply


# Every one refused whole, the connection kept.
MALFORMED = [
    ("not JSON", "do 5"),
    ("an array", '[{"type":"do","word":1}]'),
    ("empty", ""),
    ("a nested object", '{"type":"do","word":{"value":1}}'),
    ("an unknown type", '{"type":"reboot"}'),
    ("no type", '{"word":1}'),
    ("an unknown key", '{"type":"do","word":1,"mask":3}'),
    ("a key given twice", '{"type":"do","word":1,"word":2}'),
    ("a code above 4095", '{"type":"da","channel":0,"code":4096}'),
    ("a negative code", '{"type":"da","channel":0,"code":-1}'),
    ("a channel 6", '{"type":"da","channel":6,"code":1}'),
    ("a fraction", '{"type":"da","channel":0,"code":1.5}'),
    ("an exponent", '{"type":"do","word":1e3}'),
    ("a number as a string", '{"type":"do","word":"1"}'),
    ("a word above 0xFFFF", '{"type":"do","word":65536}'),
    ("a huge number", '{"type":"do","word":123456789012345678901234567890}'),
    ("a leading zero", '{"type":"do","word":01}'),
    ("bit 16", '{"type":"do-bit","bit":16,"value":1}'),
    ("a bit value 2", '{"type":"do-bit","bit":1,"value":2}'),
    ("a missing code", '{"type":"da","channel":1}'),
    ("something after the object", '{"type":"do","word":1} {"type":"do","word":2}'),
    ("an unclosed object", '{"type":"do","word":1'),
    ("a control byte in a string", '{"type":"fault-add","fault":"absent\x01"}'),
    ("a non-ASCII string", '{"type":"fault-add","fault":"absent\u00e9"}'),
    ("an id out of range", '{"type":"do","word":1,"id":2147483648}'),
    ("all false", '{"type":"fault-clear","all":false}'),
    ("a bad fault", '{"type":"fault-add","fault":"di-stuck 16 1"}'),
    ("a bad jumper", '{"type":"jumper","channel":0,"range":"10V"}'),
    ("no such fault", '{"type":"fault-clear","number":3}'),
    ("a binary message", b'{"type":"do","word":1}'),
]


def test_malformed_messages_are_refused_and_nothing_is_written(card, server):
    s = server()
    before = card.writes()

    async def go():
        ws, _, _ = await connect(s)
        for name, message in MALFORMED:
            reply = await answer(ws, message)
            assert reply["type"] == "refused" and reply["error"], (name, reply)
        assert (await answer(ws, {"type": "ping", "id": 5})) == {"type": "pong", "id": 5}
        await ws.close()

    run(go())
    assert card.writes() == before
    assert card.show()["faults"] == []


@pytest.mark.parametrize("pieces", [1, 3], ids=["one frame", "fragments"])
def test_an_oversized_message_closes_the_connection_only(card, server, pieces):
    s = server()
    before = card.writes()
    big = '{"type":"fault-add","fault":"' + "x" * 4100 + '"}'

    async def go():
        ws, _, _ = await connect(s)
        size = len(big) // pieces + 1
        if pieces == 1:
            await ws.send(big)
        else:
            await ws.send([big[i:i + size] for i in range(0, len(big), size)])
        with pytest.raises(websockets.ConnectionClosed):
            while True:
                await asyncio.wait_for(ws.recv(), 5)
        assert ws.close_code == 1009
        # The others are served as before.
        other, _, _ = await connect(s)
        assert (await answer(other, {"type": "do", "word": 0x0F0F, "id": 1}))["type"] == "done"
        await other.close()

    run(go())
    assert card.show()["do"] == 0x0F0F
    assert len(card.writes()) == len(before) + 2
    s.wait_log("a message longer than 4096 bytes")


# A write, the answer, and the card after it.
WRITES = [
    ({"type": "do", "word": 0xA55A}, lambda c: c["do"] == 0xA55A),
    ({"type": "do-bit", "bit": 15, "value": 1}, lambda c: c["do"] == 0x8000),
    ({"type": "da", "channel": 3, "code": 4095}, lambda c: c["da"][3] == 4095),
    ({"type": "jumper", "channel": 2, "range": "bi"}, lambda c: c["jumpers"][2] == "bi"),
    ({"type": "fault-add", "fault": "di-stuck 3 1"}, lambda c: c["faults"] == [{"kind": "di-stuck", "bit": 3, "value": 1}]),
]


@pytest.mark.parametrize("message,holds", WRITES, ids=[w[0]["type"] for w in WRITES])
def test_a_write_reaches_the_card_and_every_viewer(card, server, message, holds):
    s = server()

    async def go():
        ws, hello, _ = await connect(s)
        assert hello["may_write"] and hello["role"] == "operator" and hello["simulated"]
        viewer, vhello, _ = await connect(s, "vi")
        assert not vhello["may_write"]
        assert (await answer(ws, dict(message, id=42))) == {"type": "done", "id": 42}
        assert holds(card.show())
        # The viewer's page sees it too.
        seen = await state_where(viewer, lambda st: st["status"] == "ok" and st != _)
        await ws.close()
        await viewer.close()
        return seen

    run(go())


@pytest.mark.parametrize("args,user,why", [
    ([], "vi", "a viewer may not write"),
    (["--read-only"], "op", "the server is read-only"),
    (["--allow", "127.0.0.0/8=read"], "op", "this address may only read"),
])
def test_who_may_not_write_is_refused_by_the_server(card, server, args, user, why):
    s = server(*args)
    before = card.writes()

    async def go():
        ws, hello, _ = await connect(s, user)
        assert not hello["may_write"]
        # A forged write, as a page never sends it for this user.
        reply = await answer(ws, {"type": "do", "word": 0xFFFF, "id": 3})
        assert reply == {"type": "refused", "id": 3, "error": why}
        await ws.close()

    run(go())
    assert card.writes() == before


# (where it listens, options, the client's source address, "refused" |
# "read" | "write" for an operator); loopback holds all of 127.0.0.0/8.
ACCESS_CASES = [
    ("127.0.0.1:0", [], "127.0.0.2", "write"),
    ("127.0.0.1:0", ["--allow", "127.0.0.1/32"], "127.0.0.2", "refused"),
    ("127.0.0.1:0", ["--allow", "127.0.0.0/8=read", "--allow", "127.0.0.2"], "127.0.0.2", "write"),
    ("127.0.0.1:0", ["--allow", "127.0.0.0/8=read", "--allow", "127.0.0.2"], "127.0.0.3", "read"),
    ("127.0.0.1:0", ["--allow", "::/0"], "127.0.0.1", "refused"),
    ("[::1]:0", [], "::1", "write"),
    ("[::1]:0", ["--allow", "::1=read"], "::1", "read"),
    ("[::1]:0", ["--allow", "0.0.0.0/0"], "::1", "refused"),
]


@pytest.mark.parametrize("listen,options,source,level", ACCESS_CASES,
                         ids=[f"{c[0]} {' '.join(c[1]) or 'default'} from {c[2]}" for c in ACCESS_CASES])
def test_the_allow_rules_decide_by_the_source_address(card, server, listen, options, source, level):
    s = server(*options, listen=listen)

    async def go():
        if level == "refused":
            with pytest.raises((OSError, EOFError, websockets.exceptions.WebSocketException)):
                await connect(s, "op", local_addr=(source, 0))
            return
        ws, hello, _ = await connect(s, "op", local_addr=(source, 0))
        assert hello["may_write"] == (level == "write"), hello
        await ws.close()

    run(go())
    if level == "refused":
        s.wait_log(rf"connection from {re.escape(source)} refused: no --allow rule holds it")
    else:
        s.wait_log(rf"op \(operator{'' if level == 'write' else ', read only'}\) connected from {re.escape(source)}")


@pytest.mark.parametrize("headers,origin,path,status", [
    ({}, None, "/ws", 401),
    (basic("op", "wrong-password"), None, "/ws", 401),
    (basic("nobody", "operator-secret-1"), None, "/ws", 401),
    ({"Authorization": "Basic !!!"}, None, "/ws", 401),
    ({"Cookie": "pxbweb=" + "0" * 64}, None, "/ws", 401),
    (basic("op"), "http://evil.example", "/ws", 403),
    (basic("op"), "http://127.0.0.1:1", "/ws", 403),
    (basic("op"), None, "/other", 404),
], ids=["no credentials", "wrong password", "unknown user", "bad Basic", "forged cookie", "another origin",
        "another port", "another path"])
def test_the_upgrade_itself_is_refused(card, server, headers, origin, path, status):
    s = server()

    async def go():
        with pytest.raises(websockets.InvalidStatusCode) as refused:
            await websockets.connect(s.ws_url().replace("/ws", path), extra_headers=headers, origin=origin)
        return refused.value.status_code

    assert run(go()) == status


def post(s, path, fields, headers=None, context=None):
    connection = (http.client.HTTPSConnection(s.host, s.port, context=context, timeout=10) if s.scheme == "https"
                  else http.client.HTTPConnection(s.host, s.port, timeout=10))
    connection.request("POST", path, urllib.parse.urlencode(fields),
                       {"Content-Type": "application/x-www-form-urlencoded", **(headers or {})})
    response = connection.getresponse()
    response.read()
    connection.close()
    return response


def get(s, path, headers=None):
    connection = http.client.HTTPConnection(s.host, s.port, timeout=10)
    connection.request("GET", path, headers=headers or {})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


def test_log_in_gives_a_strict_session_cookie_that_log_out_ends(card, server):
    s = server()
    page, body = get(s, "/")
    assert page.status == 401 and b'action="/login"' in body
    assert post(s, "/login", {"user": "op", "password": PASSWORDS["op"]},
                {"Origin": "http://evil.example"}).status == 403
    response = post(s, "/login", {"user": "op", "password": PASSWORDS["op"]}, {"Origin": s.url})
    assert response.status == 303 and response.getheader("Location") == "/"
    cookie = response.getheader("Set-Cookie")
    attributes = [a.strip() for a in cookie.split(";")]
    assert {"HttpOnly", "SameSite=Strict", "Path=/"} <= set(attributes) and "Secure" not in attributes
    session = attributes[0]
    page, body = get(s, "/", {"Cookie": session})
    assert page.status == 200 and b'id="inputs"' in body

    async def ws_status():
        try:
            ws, hello, _ = await connect(s, extra_headers={"Cookie": session})
        except websockets.InvalidStatusCode as e:
            return e.status_code
        await ws.close()
        return hello["user"]

    assert run(ws_status()) == "op"
    assert post(s, "/logout", {}, {"Cookie": session, "Origin": s.url}).status == 303
    assert run(ws_status()) == 401
    assert get(s, "/", {"Cookie": session})[0].status == 401


def test_failed_log_ins_are_rate_limited(card, server):
    s = server()
    for n in range(5):
        assert post(s, "/login", {"user": "op", "password": f"wrong-{n}"}).status == 401
    # Now even the right password is not looked at, nor a Basic upgrade.
    assert post(s, "/login", {"user": "op", "password": PASSWORDS["op"]}).status == 429

    async def go():
        with pytest.raises(websockets.InvalidStatusCode) as refused:
            await websockets.connect(s.ws_url(), extra_headers=basic("op"))
        return refused.value.status_code

    assert run(go()) == 429
    s.wait_log(r"failed log-in from 127\.0\.0\.1 by form \(5 in a row\)")


def test_a_client_that_does_not_read_never_stalls_the_others(card, server):
    s = server()
    # A raw client with a tiny receive window that asks and never reads.
    raw = socket.socket()
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    raw.connect((s.host, s.port))
    raw.sendall(("GET /ws HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                 "Authorization: %s\r\n\r\n" % (s.host, s.port, basic("vi")["Authorization"])).encode())
    ping = b'{"type":"ping","id":1}'
    frame = bytes([0x81, 0x80 | len(ping)]) + b"\0\0\0\0" + ping

    async def go():
        ws, _, _ = await connect(s, "vi")
        raw.setblocking(False)
        stalled_at = None
        for n in range(400):
            try:
                raw.send(frame * 200)
            except (BlockingIOError, ConnectionError):
                pass
            if n % 40 == 0:
                word = n // 40 + 1
                t0 = time.monotonic()
                card.pxbsim("set-di", str(word))
                await state_where(ws, lambda st, w=word: st.get("di") == w, timeout=2)
                stalled_at = max(stalled_at or 0, time.monotonic() - t0)
            if "does not read its answers" in s.text():
                break
            await asyncio.sleep(0.005)
        await ws.close()
        return stalled_at

    worst = run(go())
    raw.close()
    s.wait_log("does not read its answers")
    assert worst < 2


def test_watchdog_zeroes_the_outputs_when_no_operator_is_left(card, server):
    s = server("--watchdog", "300")

    async def go():
        ws, _, _ = await connect(s)
        assert (await answer(ws, {"type": "do", "word": 0x00FF}))["type"] == "done"
        assert (await answer(ws, {"type": "da", "channel": 5, "code": 1234}))["type"] == "done"
        await asyncio.sleep(0.6)
        # An operator connected: nothing happens.
        assert card.show()["do"] == 0x00FF
        await ws.close()

    run(go())
    s.wait_log("watchdog: no operator for 300 ms")
    shown = card.show()
    assert shown["do"] == 0 and shown["da"] == [0] * 6


def test_a_lost_card_shows_as_lost_and_then_as_it_is_again(card, server):
    s = server()
    # Started by root, the server became another user: a card made anew
    # under the name is that user's, another card, and the lost one stays
    # lost. Otherwise the name is followed to the new card.
    other_user = not re.search(rf"running as \S+ \(uid {os.geteuid()},", s.text())

    async def go():
        ws, _, _ = await connect(s, "vi")
        card.pxbsim("remove", card.name)
        lost = await state_where(ws, lambda st: st["status"] != "ok")
        assert lost["status"] == "lost" and "di" not in lost and "do" not in lost and lost["error"]
        card.pxbsim("reset")
        card.pxbsim("set-di", "0x0042")
        if other_user:
            assert "restart the server" in lost["error"], lost
            with pytest.raises(asyncio.TimeoutError):
                await state_where(ws, lambda st: st["status"] == "ok", timeout=1)
            await ws.close()
            return
        await state_where(ws, lambda st: st["status"] == "ok" and st["di"] == 0x42)
        await ws.close()

    run(go())


def start_refused(tmp_path, *args, env=None):
    done = subprocess.run([PXBWEBD, *args], capture_output=True, text=True, timeout=30, env=env)
    lines = done.stderr.strip().splitlines()
    return done.returncode, lines[0] if lines else ""


def test_what_it_refuses_to_start_with(card, tmp_path):
    users = make_users(tmp_path / "users", [("op", "operator")])
    loose = tmp_path / "loose"
    loose.write_text(users.read_text())
    loose.chmod(0o640)
    cases = [
        (["--listen", "127.0.0.1:0"], "--users FILE is needed"),
        (["--users", str(loose), "--listen", "127.0.0.1:0"], "may be used by its group or others (mode 640)"),
        (["--users", str(users), "--listen", "192.0.2.1:7342"], "is not a loopback address: give --cert and --key"),
        (["--users", str(users), "--listen", "[2001:db8::1]:7342"], "is not a loopback address"),
        (["--users", str(users), "--cert", str(users)], "--cert and --key go together"),
        (["--users", str(users), "--listen", "localhost:80"], "is not ADDR:PORT"),
        (["--users", str(users), "--watchdog", "0"], "out of range"),
        (["--users", str(users), "--allow", "10.0.0.1/8"], "bits set past the prefix"),
        (["--users", str(tmp_path / "none"), "--listen", "127.0.0.1:0"], "cannot read the users file"),
        (["--users", str(users), "--listen", "127.0.0.1:0", "--web-root", str(tmp_path)], "cannot read the page file"),
        (["--users", str(users), "--listen", "127.0.0.1:0", "--cert", str(users), "--key", str(users)],
         "the certificate and key cannot be used"),
        (["passwd", str(tmp_path / "u2")], "passwd takes FILE and USER"),
        (["passwd", str(tmp_path / "u2"), "bad:name"], "is not 1-32"),
    ]
    for args, message in cases:
        status, line = start_refused(tmp_path, *args, env=card.env)
        assert status == 2 and message in line and line.startswith("pxbwebd: "), (args, line)
    done = subprocess.run([PXBWEBD, "passwd", str(tmp_path / "u3"), "op"], input="short\n", capture_output=True,
                          text=True, timeout=30)
    assert done.returncode == 2 and "at least 8" in done.stderr and not (tmp_path / "u3").exists()


def test_passwd_replaces_an_entry_and_keeps_the_others(tmp_path):
    users = make_users(tmp_path / "users")
    first = users.read_text().splitlines()
    done = subprocess.run([PXBWEBD, "passwd", str(users), "vi", "--role", "operator"], input="another-secret\n",
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = users.read_text().splitlines()
    assert lines[0] == first[0] and lines[1].startswith("vi:operator:$argon2id$") and len(lines) == 2
    assert os.stat(users).st_mode & 0o777 == 0o600


@pytest.mark.skipif(not have_openssl(), reason="openssl is missing")
def test_tls_with_a_ca_of_the_test(card, server, tmp_path):
    ca, cert, key = make_ca(tmp_path)
    s = server("--cert", str(cert), "--key", str(key))
    assert s.scheme == "https"
    trusting = ssl.create_default_context(cafile=str(ca))
    response = post(s, "/login", {"user": "op", "password": PASSWORDS["op"]}, context=trusting)
    assert response.status == 303 and "; Secure" in response.getheader("Set-Cookie")

    async def go():
        ws, hello, _ = await connect(s, ssl=trusting)
        assert (await answer(ws, {"type": "do", "word": 0x0101}))["type"] == "done"
        await ws.close()
        with pytest.raises(ssl.SSLCertVerificationError):
            await websockets.connect(s.ws_url(), ssl=ssl.create_default_context(), extra_headers=basic("op"))

    run(go())
    assert card.show()["do"] == 0x0101
    # Plain HTTP on the TLS port gets nothing.
    with pytest.raises((http.client.HTTPException, ConnectionError, OSError)):
        c = http.client.HTTPConnection(s.host, s.port, timeout=5)
        c.request("GET", "/")
        c.getresponse().read()


@pytest.mark.skipif(os.geteuid() != 0, reason="the server keeps its caller's user unless root starts it")
def test_started_by_root_it_serves_as_an_unprivileged_user(card, server):
    s = server()
    status = proc_status(s.process.pid)
    uids = status["Uid"]
    assert "0" not in uids and len(set(uids)) == 1, uids
    for field in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
        assert int(status[field][0], 16) == 0, (field, status[field])
    assert status["NoNewPrivs"] == ["1"]
    assert status["Groups"] == []
    s.wait_log(rf"running as \S+ \(uid {uids[0]},")
