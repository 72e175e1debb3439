# SPDX-License-Identifier: MIT
"""pxb7342.Card against the simulated card, read back with pxbsim."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import time

import pytest

import pxb7342
from conftest import bus_log, card_state, pxbsim, segment

# Each call and exactly the port accesses it makes, the card at 0x2C0, its
# inputs on switches at 0x1234.
CALLS = [
    ("da[5] = 4095", lambda c: c.da.__setitem__(5, 4095), ["W 0x2CA 0x0F", "W 0x2CB 0xFF"]),
    ("da[0] = 0x123", lambda c: c.da.__setitem__(0, 0x123), ["W 0x2C0 0x01", "W 0x2C1 0x23"]),
    ("set_volts(1, 2.5)", lambda c: c.set_volts(1, 2.5), ["W 0x2C2 0x08", "W 0x2C3 0x00"]),
    ("do = 0xA55A", lambda c: setattr(c, "do", 0xA55A), ["W 0x2CD 0x5A", "W 0x2CC 0xA5"]),
    ("do_port(1, 0x81)", lambda c: c.do_port(1, 0x81), ["W 0x2CC 0x81"]),
    ("di", lambda c: c.di, ["R 0x2CF 0x34", "R 0x2CE 0x12"]),
    ("di_bit(9)", lambda c: c.di_bit(9), ["R 0x2CE 0x12"]),
    ("di_bit(2)", lambda c: c.di_bit(2), ["R 0x2CF 0x34"]),
]


@pytest.mark.parametrize("label,call,accesses", CALLS, ids=[c[0] for c in CALLS])
def test_each_call_makes_exactly_its_port_accesses(sim_name, label, call, accesses):
    pxbsim(sim_name, "set-di", "0x1234")
    with pxb7342.Card("sim:" + sim_name) as card:
        call(card)
    assert bus_log(sim_name) == accesses


def test_the_input_word_and_its_bits_in_their_byte_order(sim_name):
    pxbsim(sim_name, "set-di", "0xA55A")
    with pxb7342.Card("sim:" + sim_name) as card:
        assert card.di == 0xA55A
        assert [card.di_bit(n) for n in range(16)] == [(0xA55A >> n) & 1 for n in range(16)]
        card.do = 0x1234
        card.da[3] = 0x9AB
        card.set_volts(4, 5.0)
    state = card_state(sim_name)
    assert state["do"] == 0x1234
    assert state["da"] == [0, 0, 0, 0x9AB, 4095, 0]


VOLTS = [(0.0, 0), (1.0, 819), (2.5, 2048), (0.0006, 0), (5.0, 4095)]


@pytest.mark.parametrize("volts,code", VOLTS)
def test_volts_become_the_nearest_code_halves_up(volts, code):
    assert pxb7342.volts_to_code(volts) == code


REFUSED = [
    ("da[6]", lambda c: c.da.__setitem__(6, 0), pxb7342.ErrorCode.BAD_DA_CHANNEL, "D/A channel 6 is out of range: 0-5"),
    ("da[-1]", lambda c: c.da.__setitem__(-1, 0), pxb7342.ErrorCode.BAD_DA_CHANNEL, "D/A channel -1 is out of range: 0-5"),
    ("code 4096", lambda c: c.da.__setitem__(0, 4096), pxb7342.ErrorCode.BAD_VALUE, "D/A code 4096 is out of range: 0-4095"),
    ("do 0x10000", lambda c: setattr(c, "do", 0x10000), pxb7342.ErrorCode.BAD_VALUE, "output word 65536 is out of range: 0-0xFFFF"),
    # Past what a C int holds: refused, never cut down to a word that fits.
    ("do 2**32 + 5", lambda c: setattr(c, "do", 2**32 + 5), pxb7342.ErrorCode.BAD_VALUE,
     "output word 4294967301 is out of range: 0-0xFFFF"),
    ("do -1", lambda c: setattr(c, "do", -1), pxb7342.ErrorCode.BAD_VALUE, "output word -1 is out of range: 0-0xFFFF"),
    ("do_port(2)", lambda c: c.do_port(2, 0), pxb7342.ErrorCode.BAD_PORT, "output port 2 is out of range: 0-1"),
    ("do_port byte 256", lambda c: c.do_port(0, 256), pxb7342.ErrorCode.BAD_VALUE, "output byte 256 is out of range: 0-0xFF"),
    ("di_bit(16)", lambda c: c.di_bit(16), pxb7342.ErrorCode.BAD_DI_BIT, "input bit 16 is out of range: 0-15"),
    ("volts 5.01", lambda c: c.set_volts(0, 5.01), pxb7342.ErrorCode.BAD_VALUE, "volts 5.01 is out of range: 0-5"),
    ("volts nan", lambda c: c.set_volts(0, float("nan")), pxb7342.ErrorCode.BAD_VALUE, "volts nan is out of range: 0-5"),
]


@pytest.mark.parametrize("label,call,code,message", REFUSED, ids=[r[0] for r in REFUSED])
def test_ranges_are_refused_before_any_port_is_touched(sim_name, label, call, code, message):
    with pxb7342.Card("sim:" + sim_name) as card:
        with pytest.raises(pxb7342.RangeError) as refused:
            call(card)
    assert refused.value.code == code
    assert str(refused.value) == message
    assert isinstance(refused.value, ValueError)
    assert bus_log(sim_name) == []


# A value of the wrong type, and the words of the TypeError it raises.
WRONG_TYPES = [
    ("do = 1.5", lambda c: setattr(c, "do", 1.5), "the output word is an int, not float"),
    ("do = None", lambda c: setattr(c, "do", None), "the output word is an int, not NoneType"),
    ("da[0] = '100'", lambda c: c.da.__setitem__(0, "100"), "a D/A code is an int, not str"),
    ("da[0] = 2.5", lambda c: c.da.__setitem__(0, 2.5), "a D/A code is an int, not float"),
    ("da['0'] = 1", lambda c: c.da.__setitem__("0", 1), "a D/A channel is an int, not str"),
    ("di_bit('3')", lambda c: c.di_bit("3"), "an input bit is an int, not str"),
    ("do_port('1', 0)", lambda c: c.do_port("1", 0), "an output port is an int, not str"),
    ("do_port(0, None)", lambda c: c.do_port(0, None), "an output byte is an int, not NoneType"),
    ("set_volts(None, 1.0)", lambda c: c.set_volts(None, 1.0), "a D/A channel is an int, not NoneType"),
]


@pytest.mark.parametrize("label,call,message", WRONG_TYPES, ids=[w[0] for w in WRONG_TYPES])
def test_a_value_of_the_wrong_type_is_a_type_error_naming_what_was_expected(sim_name, label, call, message):
    with pxb7342.Card("sim:" + sim_name) as card:
        with pytest.raises(TypeError) as refused:
            call(card)
    assert str(refused.value) == message
    assert bus_log(sim_name) == []


@pytest.mark.parametrize("name,kind", [(123, "int"), (b"sim:x", "bytes"), (["sim"], "list")])
def test_a_card_name_that_is_not_a_str_is_a_type_error(name, kind):
    with pytest.raises(TypeError) as refused:
        pxb7342.Card(name)
    assert str(refused.value) == f"a card name is a str (or None for PXB7342_CARD), not {kind}"


def test_an_index_that_python_takes_as_an_int_is_taken(sim_name):
    class Index:  # as a NumPy integer is
        def __init__(self, value: int) -> None:
            self.value = value

        def __index__(self) -> int:
            return self.value

    with pxb7342.Card("sim:" + sim_name) as card:
        card.da[Index(4)] = Index(0x321)
        card.do = Index(0xBEEF)
        assert card.di_bit(Index(0)) == 1
    state = card_state(sim_name)
    assert state["da"][4] == 0x321
    assert state["do"] == 0xBEEF


# Attributes a card does not have: each was once taken silently, and the
# writes after it went nowhere.
NO_SUCH_ATTRIBUTES = [
    ("card.da = [0] * 6", lambda c: setattr(c, "da", [0] * 6)),
    ("card.DO = 0xFFFF", lambda c: setattr(c, "DO", 0xFFFF)),
    ("card.Do = 1", lambda c: setattr(c, "Do", 1)),
    ("card.da.codes = []", lambda c: setattr(c.da, "codes", [])),
    ("del card.da", lambda c: delattr(c, "da")),
]


@pytest.mark.parametrize("label,change", NO_SUCH_ATTRIBUTES, ids=[a[0] for a in NO_SUCH_ATTRIBUTES])
def test_an_attribute_the_card_does_not_have_is_refused(sim_name, label, change):
    with pxb7342.Card("sim:" + sim_name) as card:
        with pytest.raises(AttributeError):
            change(card)
        card.da[2] = 2048
        card.do = 0x0F0F
    state = card_state(sim_name)
    assert state["da"][2] == 2048
    assert state["do"] == 0x0F0F


# Names the C library would read only up to the NUL: each would open (or
# make) the card of the first part.
NUL_NAMES = [("sim:{n}\0b", 'card "sim:{n}\\x00b"'), ("sim:{n}\0", 'card "sim:{n}\\x00"'),
             ("sim\0:{n}", 'card "sim\\x00:{n}"'), ("\0", 'card "\\x00"'), ("hw\0:0x300", 'card "hw\\x00:0x300"')]


@pytest.mark.parametrize("name,quoted", NUL_NAMES, ids=[n[0].replace("\0", "NUL") for n in NUL_NAMES])
@pytest.mark.parametrize("existing", [False, True], ids=["new", "existing"])
def test_a_name_holding_a_nul_names_no_card(sim_name, name, quoted, existing):
    if existing:
        pxbsim(sim_name, "set-di", "0x1234")
    with pytest.raises(pxb7342.CardNameError) as refused:
        pxb7342.Card(name.format(n=sim_name))
    assert refused.value.code == pxb7342.ErrorCode.BAD_CARD_NAME
    assert str(refused.value) == quoted.format(n=sim_name) + " has an invalid card name: it holds a NUL character"
    assert segment(sim_name).exists() == existing


def test_the_write_only_registers_say_so_when_read(sim_name):
    with pxb7342.Card("sim:" + sim_name) as card:
        with pytest.raises(AttributeError, match="write-only"):
            card.do
        with pytest.raises(TypeError, match="write-only"):
            card.da[0]


def damage(name: str) -> None:
    segment(name).write_bytes(b"not a card")


BAD_OPENS = [
    ("a name that names no card", lambda n: "bench", {}, None, pxb7342.CardNameError,
     lambda n: 'card "bench" names no card: use sim, sim:NAME, hw, hw:ADDR, dev or dev:N'),
    ("a bad simulated card name", lambda n: "sim:a/b", {}, None, pxb7342.CardNameError,
     lambda n: 'card "sim:a/b" has an invalid card name'),
    ("a damaged card", lambda n: "sim:" + n, {}, damage, pxb7342.CardUnusableError,
     lambda n: f'simulated card "{n}" is damaged ({segment(n)} '),
    ("no card, and none to be made", lambda n: "sim:" + n, {"existing": True}, None, pxb7342.NoSuchCardError,
     lambda n: f'no simulated card "{n}" (pxbsim list shows them)'),
]


@pytest.mark.parametrize("label,name,options,setup,kind,message", BAD_OPENS, ids=[b[0] for b in BAD_OPENS])
def test_a_bad_open_is_an_exception_with_the_librarys_message(sim_name, label, name, options, setup, kind, message):
    if setup:
        setup(sim_name)
    existed = segment(sim_name).exists()
    with pytest.raises(kind) as failed:
        pxb7342.Card(name(sim_name), **options)
    assert str(failed.value).startswith(message(sim_name)), str(failed.value)
    assert isinstance(failed.value, pxb7342.OpenError)
    assert segment(sim_name).exists() == existed, "the failed open made or removed the card"
    # The process goes on, and so does the library.
    with pxb7342.Card("sim:" + sim_name if not setup else "sim:" + sim_name + "-after") as card:
        card.do = 1
    segment(sim_name + "-after").unlink(missing_ok=True)


PERMISSION_PROBE = """
import pxb7342
try:
    pxb7342.Card("hw:0x300")
except pxb7342.PortPermissionError as e:
    print("refused", e.code, e)
print("alive")
"""


def test_the_real_cards_ports_refused_are_an_exception_and_the_process_goes_on():
    # As nobody where the tests run as root: root may be granted the ports.
    argv = [sys.executable, "-c", PERMISSION_PROBE]
    if os.geteuid() == 0:
        argv = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", *argv]
    run = subprocess.run(argv, capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    if run.stderr.startswith("setpriv:"):
        pytest.skip("cannot run as nobody here: " + run.stderr)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[-1] == "alive"
    assert lines[0].startswith(
        "refused 23 card \"hw:0x300\": no access to the I/O ports 0x300-0x30F (ioperm: "), run.stdout


def test_an_open_says_whether_it_made_the_card(sim_name):
    with pxb7342.Card("sim:" + sim_name) as first:
        assert first.created
        assert first.name == "sim:" + sim_name
    with pxb7342.Card("sim:" + sim_name, existing=True) as again:
        assert not again.created


def test_pxb7342_card_is_taken_without_a_name(sim_name, monkeypatch):
    monkeypatch.setenv("PXB7342_CARD", "sim:" + sim_name)
    with pxb7342.Card() as card:
        assert card.name == "sim:" + sim_name
    monkeypatch.setenv("PXB7342_CARD", "nothing")
    with pytest.raises(pxb7342.CardNameError, match='^PXB7342_CARD="nothing" names no card'):
        pxb7342.Card()


def test_two_threads_on_two_cards(sim_name):
    names = [sim_name, sim_name + "-b"]
    failures: list[str] = []

    def drive(name: str, mask: int) -> None:
        try:
            with pxb7342.Card("sim:" + name) as card:
                for n in range(2000):
                    card.do = n & mask
                    if card.di != n & mask:
                        failures.append(f"{name}: {n}")
        except pxb7342.Error as e:
            failures.append(str(e))

    threads = [threading.Thread(target=drive, args=(names[0], 0x0FFF)),
               threading.Thread(target=drive, args=(names[1], 0xF0F0))]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert failures == []
        assert card_state(names[0])["do"] == 1999 & 0x0FFF
        assert card_state(names[1])["do"] == 1999 & 0xF0F0
    finally:
        segment(names[1]).unlink(missing_ok=True)


def test_a_card_removed_while_open_is_an_exception_not_an_end(sim_name):
    with pxb7342.Card("sim:" + sim_name) as card:
        pxbsim(sim_name, "remove", sim_name)
        deadline = time.monotonic() + 5
        with pytest.raises(pxb7342.CardLostError, match="was removed while in use"):
            while time.monotonic() < deadline:
                card.do = 0x5555
                time.sleep(0.01)


# Four threads call the card as fast as they can while the main thread
# closes it: every call either runs on the open card or raises
# ClosedCardError, and the interpreter lives (a handle freed under a call in
# flight crashed it, or AddressSanitizer saw a use after free).
CLOSE_RACE = """
import sys, threading, time
import pxb7342

def hammer(card, n, started, ends):
    started.wait()
    try:
        while True:
            card.do = n
            card.di
            card.da[n] = n
            card.di_bit(n)
            card.name
    except pxb7342.ClosedCardError as e:
        ends.append(str(e))
    except BaseException as e:
        ends.append(repr(e))

for trial in range(int(sys.argv[2])):
    card = pxb7342.Card(sys.argv[1])
    started = threading.Barrier(5)
    ends = []
    threads = [threading.Thread(target=hammer, args=(card, n, started, ends)) for n in range(4)]
    for t in threads:
        t.start()
    started.wait()
    time.sleep(0.0002 * (trial % 5))
    card.close()
    for t in threads:
        t.join()
    assert ends == ["the card is closed"] * 4, ends
print("all closed")
"""


def test_a_card_closed_while_other_threads_call_it(sim_name):
    run = subprocess.run([sys.executable, "-c", CLOSE_RACE, "sim:" + sim_name, "200"], capture_output=True,
                         text=True, timeout=240, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert (run.returncode, run.stdout) == (0, "all closed\n"), run.stderr[-3000:]


def test_a_closed_card_says_so(sim_name):
    card = pxb7342.Card("sim:" + sim_name)
    card.close()
    card.close()
    assert card.closed
    with pytest.raises(pxb7342.ClosedCardError, match="closed"):
        card.do = 1
    with pytest.raises(pxb7342.ClosedCardError):
        card.di


def test_the_package_has_the_kits_version():
    expected = os.environ.get("PXB_EXPECTED_VERSION")
    if not expected:
        pytest.skip("PXB_EXPECTED_VERSION not given")
    assert pxb7342.__version__ == expected


def test_the_codes_inside_the_package_are_the_enums_values():
    from pxb7342 import errors
    assert {code.name: code.value for code in pxb7342.ErrorCode} == {
        name: value for name, value in vars(errors._Code).items() if name.isupper()}
    assert [flag.name for flag in pxb7342.Privileges] == ["ROOT", "CAPABILITIES", "PORTS"]


def test_importing_the_package_loads_neither_typing_nor_enum():
    # Each costs several times the package's own import; the enums are made
    # at their first use.
    probe = "import sys, pxb7342; print(sorted({'typing', 'enum'} & set(sys.modules)))"
    bare = subprocess.run([sys.executable, "-c", "import sys; print(sorted({'typing', 'enum'} & set(sys.modules)))"],
                          capture_output=True, text=True, check=True).stdout
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    assert run.stdout == bare, run.stdout
