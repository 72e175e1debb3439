# SPDX-License-Identifier: MIT
"""The pytest plugin of pxb7342 (entry point ``pytest11``).

It loads the card library only when a test asks for the fixture, so that a
machine without the library still runs every other test.

The fixture ``pxb7342_card`` gives each test an open pxb7342.Card:

* by default a simulated card, power-cycled before the test (all outputs and
  D/A codes 0, log empty, loopback wiring, no faults), so that no test sees
  what another left. The card is reset, not removed: a program beside the
  tests (``pxbsim panel``, the kit's programs) goes on with it. Its name is
  ``pytest`` (``pytest-gwN`` under pytest-xdist); ``--pxb7342-card
  sim:NAME`` picks another.
* with ``--pxb7342-card hw`` (or ``hw:ADDR``) the real card; the outputs and
  every D/A channel are set to 0 before each test, and the card is opened
  with ``drop_privileges`` (as the kit's programs do).
* with ``--pxb7342-card dev`` (or ``dev:N``) the real card through the
  pxb7342 kernel driver, opened and left as it is: neither power-cycled nor
  set to 0 (the driver keeps its outputs for whoever uses it besides).

A production test on the card::

    def test_output_bit_3_reaches_the_input(pxb7342_card):
        pxb7342_card.do = 1 << 3
        assert pxb7342_card.di == 1 << 3
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Iterator

import pytest

if TYPE_CHECKING:
    from pxb7342 import Card

OPTION = "--pxb7342-card"


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("pxb7342", "PXB-7342 card")
    group.addoption(
        OPTION,
        dest="pxb7342_card",
        default=None,
        metavar="CARD",
        help="the card of the pxb7342_card fixture: sim:NAME (default: a simulated card "
        "'pytest', reset before each test), hw or hw:ADDR (the real card, outputs and D/A "
        "set to 0 before each test), dev or dev:N (the real card through the pxb7342 "
        "driver, opened and left as it is)",
    )


def card_name(config: pytest.Config) -> str:
    """The card the fixture opens, as the option names it."""
    chosen = config.getoption("pxb7342_card")
    if chosen:
        return str(chosen)
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    return "sim:pytest" + (f"-{worker}" if worker else "")


@pytest.fixture
def pxb7342_card(request: pytest.FixtureRequest) -> Iterator["Card"]:
    """An open card, fresh for this test: a simulated card power-cycled, with
    ``--pxb7342-card hw`` the real card with outputs and D/A at 0, with
    ``dev`` the driver's card as it is."""
    from pxb7342 import DA_CHANNELS, Card

    name = card_name(request.config)
    kind = name.partition(":")[0]
    card = Card(name, drop_privileges=kind == "hw")
    try:
        if kind == "hw":
            card.do = 0
            for channel in range(DA_CHANNELS):
                card.da[channel] = 0
        elif kind != "dev":
            card.power_cycle()
        yield card
    finally:
        card.close()
