# SPDX-License-Identifier: MIT
"""Started by root, the server serves the card root named and keeps nothing
of root: its ids, groups, capabilities and no_new_privs as the kernel shows
them in /proc/PID/status. Needs root (skipped otherwise)."""

import json
import os
import pwd
import re
import shutil
import subprocess
import time

import pytest

from conftest import PXBMODBUSD, PXBSIM, become
from service_runs import proc_status

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: the server is started by root")

CAP_SETPCAP = 8


def we_hold(capability):
    return int(proc_status("self")["CapEff"][0], 16) >> capability & 1 == 1


def service_default():
    """The user the package makes, else nobody, as the server picks it."""
    for name in ("pxb7342", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    pytest.skip("neither the user pxb7342 nor nobody exists here")


def assert_unprivileged(pid, user, groups=()):
    status = proc_status(pid)
    assert status["Uid"] == [str(user.pw_uid)] * 4, status["Uid"]
    assert status["Gid"] == [str(user.pw_gid)] * 4, status["Gid"]
    assert sorted(map(int, status["Groups"])) == sorted(groups), status["Groups"]
    for field in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
        assert int(status[field][0], 16) == 0, (field, status[field])
    if we_hold(CAP_SETPCAP):
        assert int(status["CapBnd"][0], 16) == 0, status["CapBnd"]
    assert status["NoNewPrivs"] == ["1"]


# (case, extra options, the user the server becomes)
BECOMES = [
    ("default user", [], service_default),
    ("--user daemon", ["--user", "daemon"], lambda: pwd.getpwnam("daemon")),
]


@pytest.mark.parametrize("options,user", [c[1:] for c in BECOMES], ids=[c[0] for c in BECOMES])
def test_root_started_server_becomes_its_user_on_roots_card(card, server, options, user):
    want = user()
    srv = server(*options)
    srv.wait_log(rf"running as {re.escape(want.pw_name)} \(uid {want.pw_uid}, gid {want.pw_gid}\)")
    assert_unprivileged(srv.process.pid, want)
    # The card root named: root's simulated card, whose segment was opened
    # before the change.
    client = srv.client()
    assert not client.write_registers(0, [1234, 0, 0, 0, 0, 0, 0xA55A], slave=1).isError()
    assert card.show()["do"] == 0xA55A and card.show()["da"][0] == 1234


def test_through_sudo_it_becomes_the_user_who_ran_sudo(card, server):
    nobody = pwd.getpwnam("nobody")
    card.env.update(SUDO_UID=str(nobody.pw_uid), SUDO_GID=str(nobody.pw_gid))
    segment = f"/dev/shm/pxb7342-{nobody.pw_uid}-{card.name}"
    try:
        srv = server()
        # The user's own groups, as for every tool run through sudo.
        assert_unprivileged(srv.process.pid, nobody, set(os.getgrouplist("nobody", nobody.pw_gid)))
        # The user's own card of the name, as for every tool run through sudo.
        assert not srv.client().write_register(6, 0x0F0F, slave=1).isError()
        assert card.show()["do"] == 0
        assert os.stat(segment).st_uid == nobody.pw_uid
    finally:
        if os.path.exists(segment):
            os.unlink(segment)


def test_roots_card_lost_is_not_looked_for_under_the_new_user(card, server):
    want = service_default()
    # The new user's own card of the same name, which the name would find.
    theirs = f"/dev/shm/pxb7342-{want.pw_uid}-{card.name}"
    made = subprocess.run([PXBSIM, "--card", card.name, "reset"], preexec_fn=lambda: become(want),
                          capture_output=True, text=True, timeout=30)
    try:
        assert made.returncode == 0, made.stderr
        srv = server()
        client = srv.client()
        assert not client.write_register(6, 1, slave=1).isError()
        card.pxbsim("remove", card.name)
        # The removal is seen within a moment; every request after it fails.
        deadline = time.monotonic() + 3
        while not (reply := client.write_register(6, 2, slave=1)).isError() and time.monotonic() < deadline:
            time.sleep(0.05)
        for _ in range(3):
            assert reply.isError() and reply.exception_code == 4, reply
            reply = client.write_register(6, 3, slave=1)
        srv.wait_log(r"cannot open it again: restart the server")
        # Nothing reached the other user's card.
        shown = subprocess.run([PXBSIM, "--card", card.name, "show", "--json"], preexec_fn=lambda: become(want),
                               capture_output=True, text=True, timeout=30)
        assert json.loads(shown.stdout)["do"] == 0, shown
    finally:
        if os.path.exists(theirs):
            os.unlink(theirs)


def run_server(args, env, preexec=None):
    return subprocess.run([PXBMODBUSD, "--listen", "127.0.0.1:0", *args], env=env, capture_output=True,
                          text=True, timeout=10, preexec_fn=preexec, stdin=subprocess.DEVNULL)


def as_nobody():
    become(pwd.getpwnam("nobody"))


# (case, options, run as nobody, the one line on standard error)
REFUSED = [
    ("root", ["--user", "root"], False, r'--user "root": a service does not run as root'),
    ("no such user", ["--user", "no-such-user-x"], False, r'--user "no-such-user-x": no such user'),
    ("empty", ["--user", ""], False, r'--user "": is not a user name|--user "" is not a user name'),
    ("not root", ["--user", "daemon"], True, r'--user "daemon": only root can become another user'),
]


@pytest.mark.parametrize("options,unprivileged,line", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_user_refused_with_a_line(card, options, unprivileged, line):
    done = run_server(options, card.env, as_nobody if unprivileged else None)
    assert done.returncode == 2, done
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and re.search(line, lines[0]), done.stderr


@pytest.mark.skipif(shutil.which("unshare") is None, reason="no unshare (util-linux)")
def test_root_of_a_namespace_that_maps_no_one_else_keeps_no_capability(card, tmp_path):
    """A rootless container that maps root alone: no one to become, so uid 0
    of the namespace with nothing else."""
    log = tmp_path / "server.log"
    with open(log, "w") as err:
        process = subprocess.Popen(["unshare", "--user", "--map-root-user", PXBMODBUSD, "--listen",
                                    "127.0.0.1:0"], env=card.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=err)
    try:
        deadline = time.monotonic() + 10
        while "listening" not in log.read_text():
            assert process.poll() is None and time.monotonic() < deadline, log.read_text()
            time.sleep(0.02)
        assert "root of a user namespace that maps no other user, without any capability" in log.read_text()
        status = proc_status(process.pid)
        for field in ("CapInh", "CapPrm", "CapEff", "CapAmb", "CapBnd"):
            assert int(status[field][0], 16) == 0, (field, status[field])
        assert status["NoNewPrivs"] == ["1"]
    finally:
        process.terminate()
        assert process.wait(timeout=10) == 0, log.read_text()
