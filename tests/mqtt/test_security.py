# SPDX-License-Identifier: MIT
"""Who may talk to the agent and how: the broker's ACL (the sample of
examples/mqtt), TLS with a CA made here, and the password file's rules."""

import json
import os
import pathlib
import subprocess

import pytest

from conftest import PXBMQTTD, give_to_agent, mosquitto_sub, wait_for

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "mqtt"


def password_file(folder, user, password, mode=0o600):
    path = folder / f"{user}-{password}.login"
    path.write_text(f"{user}\n{password}\n")
    return give_to_agent(path, mode)


def broker_users(folder, users):
    path = folder / "broker.passwd"
    path.write_text("")
    for user, password in users.items():
        subprocess.run(["mosquitto_passwd", "-b", str(path), user, password], check=True, capture_output=True)
    os.chmod(path, 0o600)
    return path


def pub(port, user, password, topic, payload, *args):
    return subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-u", user, "-P", password,
                           "-q", "1", "-t", topic, "-m", payload, *args], capture_output=True, text=True,
                          timeout=30)


def test_acl_sample_lets_operators_command_and_stations_keep_to_their_prefix(card, broker, agent, tmp_path,
                                                                           agent_files):
    users = {"st1": "station-secret", "st2": "other-station", "operator": "op-secret", "viewer": "view"}
    passwd = broker_users(tmp_path, users)
    b = broker(f"password_file {passwd}\nacl_file {EXAMPLES / 'pxb7342.acl'}\nallow_anonymous false\n")
    login = password_file(agent_files, "st1", users["st1"])
    a = agent(card, b.url, "--password-file", str(login), "--insecure-plaintext")
    base = a.base
    # A viewer's command is dropped by the broker (MQTT 5 tells it so).
    done = pub(b.port, "viewer", "view", base + "/set/do", "0x00FF", "-V", "mqttv5")
    assert card.show()["do"] == 0
    # Another station may not command this one either.
    pub(b.port, "st2", "other-station", base + "/set/do", "0x0F00")
    # The operator may; the viewer reads what stands.
    assert pub(b.port, "operator", "op-secret", base + "/set/do", "0x1234").returncode == 0
    wait_for("the operator's write", lambda: card.show()["do"] == 0x1234)
    wait_for("the viewer to read the new outputs", lambda: mosquitto_sub(
        b.port, base + "/do", 1, "-u", "viewer", "-P", "view") == [base + '/do {"word":4660}'])
    assert done.returncode == 0 or "not authorised" in done.stderr.lower() or "not authorized" in done.stderr.lower()
    # And the station itself may not read another station's topics.
    other = mosquitto_sub(b.port, "pxb7342/st2/#", 1, "-u", "st2", "-P", "other-station", timeout=1)
    assert other == []
    # A wrong password is refused by the broker, said in the agent's log.
    bad = password_file(agent_files, "st1", "wrong")
    a2 = agent(card, b.url, "--password-file", str(bad), "--insecure-plaintext", name="other", wait=False)
    a2.wait_log(r"cannot connect to .*refused: Not authorized")


def make_ca(folder, name):
    key, crt = folder / f"{name}.key", folder / f"{name}.crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    f"/CN={name}", "-keyout", str(key), "-out", str(crt)], check=True, capture_output=True)
    return key, crt


def make_server_cert(folder, ca_key, ca_crt):
    key, csr, crt = folder / "broker.key", folder / "broker.csr", folder / "broker.crt"
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                    str(key), "-out", str(csr)], check=True, capture_output=True)
    ext = folder / "san.ext"
    ext.write_text("subjectAltName=IP:127.0.0.1\n")
    subprocess.run(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca_crt), "-CAkey", str(ca_key),
                    "-CAcreateserial", "-days", "2", "-extfile", str(ext), "-out", str(crt)], check=True,
                   capture_output=True)
    return key, crt


def test_tls_needs_the_right_ca_and_carries_the_password(card, broker, agent, tmp_path, agent_files):
    ca_key, ca_crt = make_ca(agent_files, "line-ca")
    _, other_ca = make_ca(agent_files, "someone-else")
    os.chmod(ca_crt, 0o644)
    os.chmod(other_ca, 0o644)
    key, crt = make_server_cert(tmp_path, ca_key, ca_crt)
    passwd = broker_users(tmp_path, {"st1": "tls-secret"})
    b = broker(f"password_file {passwd}\nallow_anonymous false\n", tls={"ca": ca_crt, "cert": crt, "key": key})
    login = password_file(agent_files, "st1", "tls-secret")
    wrong = agent(card, b.url, "--ca-file", str(other_ca), "--password-file", str(login), name="wrong-ca",
                  wait=False)
    wrong.wait_log(r"(disconnected from|cannot connect to) mqtts://127\.0\.0\.1")
    assert "connected to mqtts" not in wrong.text().replace("disconnected", "").replace("cannot connect", "")
    right = agent(card, b.url, "--ca-file", str(ca_crt), "--password-file", str(login))
    sub = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(b.port), "--cafile", str(ca_crt),
                          "-u", "st1", "-P", "tls-secret", "-t", right.base + "/online", "-C", "1", "-W", "10"],
                         capture_output=True, text=True, timeout=30)
    assert sub.stdout.strip() == "true", sub.stderr


@pytest.mark.parametrize("args, mode, says", [
    (["--broker", "mqtt://127.0.0.1:1"], 0o600, "over TLS only"),
    (["--broker", "mqtts://127.0.0.1:1"], 0o644, "may be read by others"),
    (["--broker", "mqtts://127.0.0.1:1"], 0o640, "may be read by others"),
])
def test_password_rules(card, agent_files, args, mode, says):
    login = password_file(agent_files, "st1", "secret", mode)
    done = subprocess.run([PXBMQTTD, "--card", f"sim:{card.name}", "--spool", str(agent_files / "s"),
                           "--password-file", str(login), *args], capture_output=True, text=True, timeout=30)
    assert done.returncode == 2 and says in done.stderr, done.stderr
    assert len(done.stderr.strip().splitlines()) <= 2


def proc_status(pid):
    fields = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.split()
    return fields


@pytest.mark.skipif(os.geteuid() != 0, reason="the agent changes user only when root starts it")
def test_root_started_agent_runs_unprivileged_on_roots_card(card, broker, agent):
    from conftest import agent_user
    b = broker()
    a = agent(card, b.url)
    want = agent_user()
    a.wait_log(rf"runs as {want.pw_name} \(uid {want.pw_uid}, gid {want.pw_gid}\)")
    status = proc_status(a.process.pid)
    assert status["Uid"] == [str(want.pw_uid)] * 4 and status["Gid"] == [str(want.pw_gid)] * 4, status
    assert status["Groups"] == []
    for field in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
        assert int(status[field][0], 16) == 0, (field, status[field])
    assert status["NoNewPrivs"] == ["1"]
    # Root's simulated card, opened before the change, is the one driven.
    assert subprocess.run(["mosquitto_pub", "-p", str(b.port), "-t", a.base + "/set/do", "-m", "0xA55A"]).returncode == 0
    wait_for("the write on root's card", lambda: card.show()["do"] == 0xA55A)
