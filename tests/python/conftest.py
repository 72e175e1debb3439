# SPDX-License-Identifier: MIT
"""What the tests of the Python package share: pxbsim, the oracle that knows
nothing of the package, and simulated cards of a test's own."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import uuid
from pathlib import Path
from typing import Any, Iterator

import pytest

pytest_plugins = ["pytester"]


def pxbsim_program() -> str:
    program = os.environ.get("PXBSIM") or shutil.which("pxbsim")
    if not program:
        pytest.skip("no pxbsim (set PXBSIM)")
    return program


def pxbsim(card: str, *args: str) -> str:
    """pxbsim --card CARD ARGS...; the test fails unless it exits 0."""
    run = subprocess.run([pxbsim_program(), "--card", card, *args], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return run.stdout


def card_state(card: str) -> dict[str, Any]:
    return json.loads(pxbsim(card, "show", "--json"))


def bus_log(card: str) -> list[str]:
    """Every access the card logged: "W 0x2C4 0x0A"."""
    return [f"{e['dir']} 0x{e['port']:03X} 0x{e['value']:02X}" for e in json.loads(pxbsim(card, "log", "--json"))]


def segment(card: str) -> Path:
    return Path(f"/dev/shm/pxb7342-{os.geteuid()}-{card}")


def unique_name(tag: str) -> str:
    return f"py-{tag}-{uuid.uuid4().hex[:12]}"


@pytest.fixture
def sim_name() -> Iterator[str]:
    """A card name no one else uses; its segment is removed at the end."""
    name = unique_name("test")
    yield name
    segment(name).unlink(missing_ok=True)
