# SPDX-License-Identifier: MIT
"""The examples of the package's page (docs/python.md) and of the card API's
(docs/c-api.md) run as written, and pydoc prints the whole API."""

from __future__ import annotations

import json
import os
import re
import select
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import card_state, pxbsim, segment

DOCS = Path(__file__).resolve().parents[2] / "docs"


def page_blocks(page: str, language: str) -> list[str]:
    text = (DOCS / page).read_text(encoding="utf-8")
    return re.findall(rf"^```{language}\n(.*?)^```", text, flags=re.S | re.M)


def python_examples() -> list[str]:
    return [b for b in page_blocks("python.md", "python") if "import pxb7342" in b]


def run_python(source: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", source], capture_output=True, text=True)


def test_the_pages_have_the_examples():
    assert len(python_examples()) == 4
    assert any("pxb7342_card" in b for b in page_blocks("python.md", "python"))
    assert any("pxb7342/card.h" in b for b in page_blocks("c-api.md", "c"))


def on_card(example: str, card: str) -> str:
    # The example on a card of the test's own instead of "bench": the suite
    # runs twice at once (in the build tree and in a venv), and a user's own
    # card "bench" is left alone.
    assert '"sim:bench"' in example
    return example.replace('"sim:bench"', f'"sim:{card}"')


def test_the_card_example_runs_as_written(sim_name):
    run = run_python(on_card(python_examples()[0], sim_name))
    assert run.returncode == 0, run.stderr
    assert run.stdout == "0xa55a\n0\n"
    state = card_state(sim_name)
    assert state["da"][2] == 2048
    assert state["do"] == 0xA55A


def test_the_readmes_quick_start_runs_as_written(sim_name):
    readme = (DOCS.parent / "README.md").read_text(encoding="utf-8")
    (example,) = re.findall(r"^```python\n(.*?)^```", readme, flags=re.S | re.M)
    run = run_python(on_card(example, sim_name))
    assert run.returncode == 0, run.stderr
    assert run.stdout == "0x0\n"  # a new card: the outputs, looped back, are 0
    assert card_state(sim_name)["da"][2] == 2048


def test_the_error_example_runs_as_written_and_goes_on():
    run = run_python(python_examples()[1])
    assert run.returncode == 0, run.stderr
    assert run.stdout == "" or run.stdout.startswith("no card: card \"hw:0x300\": "), run.stdout


@pytest.mark.parametrize("example", [2, 3], ids=["watch", "watch_async"])
def test_the_watch_examples_print_each_change_until_input_15(sim_name, example):
    bench_card = sim_name
    pxbsim(bench_card, "set-di", "0x0000")
    with subprocess.Popen([sys.executable, "-c", on_card(python_examples()[example], bench_card)],
                          stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as watch:
        try:
            # The first change made once the watch has read the card (its
            # bus log holds the read), the next once it has printed it.
            deadline = time.monotonic() + 30
            while not any(e["dir"] == "R" for e in json.loads(pxbsim(bench_card, "log", "--json"))):
                assert time.monotonic() < deadline, "the example never read the card"
                time.sleep(0.05)
            pxbsim(bench_card, "set-di", "0x0001")
            assert select.select([watch.stdout], [], [], 30)[0], "no line within 30 s"
            first = watch.stdout.readline()
            pxbsim(bench_card, "set-di", "0x8001")
            out, err = watch.communicate(timeout=30)
        finally:
            watch.kill()
    assert watch.returncode == 0, err
    lines = [first, *out.splitlines(keepends=True)]
    assert lines[0].startswith("inputs 0x0001") and lines[1].startswith("inputs 0x8001"), lines
    assert len(lines) == 2, lines


def test_the_production_test_example_passes_on_a_fresh_card(pytester):
    example = next(b for b in page_blocks("python.md", "python") if "pxb7342_card" in b)
    pytester.makepyfile(test_card=example)
    card = f"docs-{os.getpid()}"
    try:
        result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--pxb7342-card", "sim:" + card)
        result.assert_outcomes(passed=17)
    finally:
        segment(card).unlink(missing_ok=True)


def built_c_program(tmp_path: Path, name: str, text: str) -> Path:
    # The C source built as a user would, against the kit's headers and
    # library (skipped where the suite was not told where they are).
    compiler = os.environ.get("PXB_CC")
    include = os.environ.get("PXB_INCLUDE")
    library = os.environ.get("PXB7342_LIBRARY")
    if not (compiler and include and library):
        pytest.skip("PXB_CC, PXB_INCLUDE and PXB7342_LIBRARY name the compiler, headers and library")
    source = tmp_path / f"{name}.c"
    source.write_text(text)
    program = tmp_path / name
    build = subprocess.run([compiler, "-std=c99", "-Wall", "-Werror", str(source), "-I", include, library,
                            f"-Wl,-rpath,{Path(library).parent}", "-o", str(program)], capture_output=True,
                           text=True)
    assert build.returncode == 0, build.stderr
    return program


def test_the_readmes_c_quick_start_builds_and_runs_in_a_main(tmp_path, sim_name):
    readme = (DOCS.parent / "README.md").read_text(encoding="utf-8")
    (fragment,) = re.findall(r"^```c\n(.*?)^```", readme, flags=re.S | re.M)
    program = built_c_program(tmp_path, "quick", "#include <pxb7342/card.h>\n\nint main(void)\n{\n"
                              + on_card(fragment, sim_name) + "    return 0;\n}\n")
    run = subprocess.run([str(program)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert card_state(sim_name)["da"][2] == 2048


def test_the_c_example_builds_and_runs_as_written(tmp_path, sim_name):
    example = next(b for b in page_blocks("c-api.md", "c") if "pxb7342/card.h" in b)
    program = built_c_program(tmp_path, "mycheck", on_card(example, sim_name))
    run = subprocess.run([str(program)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "inputs 0xA55A\n"
    assert card_state(sim_name)["da"][2] == 2048


def test_the_c_watch_example_prints_each_change_until_enter(tmp_path, sim_name):
    bench_card = sim_name
    example = next(b for b in page_blocks("c-api.md", "c") if "pxb7342_event_fd" in b)
    program = built_c_program(tmp_path, "mywatch", on_card(example, sim_name))
    pxbsim = os.environ.get("PXBSIM")
    if not pxbsim:
        pytest.skip("PXBSIM names pxbsim")
    subprocess.run([pxbsim, "--card", bench_card, "set-di", "0x0F00"], check=True)
    with subprocess.Popen([str(program)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as watch:

        def next_line() -> str:
            # A guard against a watch that never wakes, not a measure of speed.
            assert select.select([watch.stdout], [], [], 30)[0], "no line within 30 s"
            return watch.stdout.readline()

        try:
            assert next_line() == "0x0F00\n"
            lines = []
            for word in ("0x1234", "0x00FF"):
                subprocess.run([pxbsim, "--card", bench_card, "set-di", word], check=True)
                lines.append(next_line())
            watch.stdin.close()
            assert watch.wait(timeout=30) == 0
        finally:
            watch.kill()
    assert [line.split(" at ")[0] for line in lines] == ["0x1234", "0x00FF"], lines
    assert all(re.fullmatch(r"0x[0-9A-F]{4} at [0-9]+ ns\n", line) for line in lines), lines


# The whole API, as a user of the package finds it.
API = ["Card", "Change", "DaChannels", "Privileges", "volts_to_code", "Error", "ErrorCode", "RangeError", "OpenError",
       "CardNameError", "NoSuchCardError", "CardUnusableError", "PortPermissionError", "PrivilegeError",
       "CardLostError", "ClosedCardError"]
CARD_MEMBERS = ["da", "do", "di", "di_bit", "do_port", "set_volts", "power_cycle", "name", "created",
                "privileges", "closed", "close", "wait_di", "watch", "watch_async"]


def test_pydoc_prints_the_whole_api():
    run = subprocess.run([sys.executable, "-m", "pydoc", "pxb7342"], capture_output=True, text=True,
                         env=dict(os.environ, PAGER="cat"))
    assert run.returncode == 0, run.stderr
    for name in API:
        assert re.search(rf"^    (class )?{name}\b", run.stdout, flags=re.M), name
    card = run.stdout[run.stdout.index("class Card("):run.stdout.index("class CardLostError")]
    for member in CARD_MEMBERS:
        assert re.search(rf"\b{member}\b", card), member
