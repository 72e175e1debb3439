# SPDX-License-Identifier: MIT
"""The pytest plugin: its fixture's card, fresh for every test, and the
option that puts the same tests on the real card. The tests run in pytest
sessions of their own (pytester), as a user's test suite would."""

from __future__ import annotations

import os

import pytest

import pxb7342
from conftest import card_state, pxbsim, segment, unique_name

# Two tests that would see each other's card if the fixture shared one.
ISOLATION = """
import pxb7342

def test_leaves_everything_set(pxb7342_card):
    pxb7342_card.do = 0xFFFF
    pxb7342_card.da[1] = 4095
    assert pxb7342_card.di == 0xFFFF

def test_finds_a_fresh_card(pxb7342_card):
    assert pxb7342_card.di == 0
    pxb7342_card.do = 0x0001
"""


@pytest.fixture
def plugin_card():
    name = unique_name("plugin")
    yield name
    segment(name).unlink(missing_ok=True)


def run_suite(pytester: pytest.Pytester, source: str, *args: str) -> pytest.RunResult:
    pytester.makepyfile(test_suite=source)
    return pytester.runpytest_subprocess("-p", "no:cacheprovider", *args)


def test_each_test_gets_a_card_of_its_own(pytester, plugin_card):
    result = run_suite(pytester, ISOLATION, "--pxb7342-card", "sim:" + plugin_card)
    result.assert_outcomes(passed=2)
    state = card_state(plugin_card)
    assert state["do"] == 0x0001
    assert state["da"] == [0] * 6


def test_the_card_is_reset_not_removed(pytester, plugin_card):
    pxbsim(plugin_card, "set-di", "0x00FF")
    pxbsim(plugin_card, "fault", "add", "di-stuck", "3", "1")
    made = segment(plugin_card).stat().st_ino
    # A program beside the tests keeps the card open all the while.
    with pxb7342.Card("sim:" + plugin_card) as beside:
        result = run_suite(pytester, ISOLATION, "--pxb7342-card", "sim:" + plugin_card)
        result.assert_outcomes(passed=2)
        assert beside.di == 0x0001
    assert segment(plugin_card).stat().st_ino == made
    state = card_state(plugin_card)
    assert state["wiring"] == "loopback"
    assert state["faults"] == []


def test_the_default_card_is_the_sessions_own_name(pytester):
    source = """
def test_name(pxb7342_card):
    assert pxb7342_card.name == "sim:pytest"
"""
    try:
        run_suite(pytester, source).assert_outcomes(passed=1)
    finally:
        segment("pytest").unlink(missing_ok=True)


def test_the_real_card_option_opens_the_real_card(pytester):
    source = """
import pxb7342

def test_on_the_real_card(pxb7342_card):
    assert pxb7342_card.name == "hw:0x300"
"""
    result = run_suite(pytester, source, "--pxb7342-card", "hw:0x300")
    outcomes = result.parseoutcomes()
    if outcomes.get("passed") == 1:
        pytest.skip("this machine grants the real card's ports")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*PortPermissionError: card \"hw:0x300\": no access to the I/O ports 0x300-0x30F*"])


def test_the_option_is_in_pytests_help(pytester):
    result = pytester.runpytest_subprocess("--help")
    result.stdout.fnmatch_lines(["*--pxb7342-card=CARD*"])
