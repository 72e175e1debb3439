# SPDX-License-Identifier: MIT
"""The inputs as events from Python: Card.wait_di, Card.watch and
Card.watch_async, on a simulated card that pxbsim (another process)
changes."""

from __future__ import annotations

import asyncio
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import pxb7342
from conftest import pxbsim, pxbsim_program


@pytest.fixture
def card(sim_name):
    # The inputs read the switches: the card's own outputs do not move them.
    pxbsim(sim_name, "set-di", "0x0F00")
    with pxb7342.Card("sim:" + sim_name) as opened:
        yield opened


def set_di_later(card_name: str, word: str, delay: float) -> threading.Thread:
    thread = threading.Thread(target=lambda: (time.sleep(delay), pxbsim(card_name, "set-di", word)))
    thread.start()
    return thread


@pytest.mark.parametrize("label, last, timeout, change, expected, least", [
    ("a look, unchanged", 0x0F00, 0, None, None, 0),
    ("a look, changed", 0x0001, 0, None, 0x0F00, 0),
    ("timed, unchanged", 0x0F00, 0.3, None, None, 0.3),
    ("for ever, then a change", 0x0F00, None, "0x1234", 0x1234, 0.2),
])
def test_wait_di_gives_the_new_word_or_none_when_the_time_is_up(card, sim_name, label, last, timeout, change,
                                                                 expected, least):
    # The start before the changer's: its 0.2 s are counted from a time
    # this one does not precede.
    start = time.monotonic()
    changer = set_di_later(sim_name, change, 0.2) if change else None
    assert card.wait_di(last, timeout) == expected
    took = time.monotonic() - start
    assert least <= took < least + 10
    if changer:
        changer.join()


@pytest.mark.parametrize("timeout, kind", [(-1, pxb7342.RangeError), (float("nan"), pxb7342.RangeError),
                                           ("1", TypeError)])
def test_a_bad_timeout_is_refused(card, timeout, kind):
    with pytest.raises(kind):
        card.wait_di(0, timeout)


def test_watch_gives_each_change_with_the_bits_that_changed_and_when(card, sim_name):
    words = [0x0F01, 0x8F01, 0x0000]
    seen = []
    stamps = []

    def change_each(step: threading.Event) -> None:
        for word in words:
            step.wait(30)
            step.clear()
            before = time.monotonic_ns()
            pxbsim(sim_name, "set-di", hex(word))
            stamps.append((before, time.monotonic_ns()))

    step = threading.Event()
    changer = threading.Thread(target=change_each, args=(step,))
    changer.start()
    step.set()
    for change in card.watch():
        seen.append(change)
        if len(seen) == len(words):
            break
        step.set()
    changer.join()
    assert [(c.word, c.changed) for c in seen] == [(0x0F01, 0x0001), (0x8F01, 0x8000), (0x0000, 0x8F01)]
    for change, (before, after) in zip(seen, stamps):
        assert before <= change.time_ns <= after + 10**9, (change, before, after)


@pytest.mark.parametrize("face", ["watch", "watch_async"])
def test_a_watch_from_a_given_word_gives_the_difference_at_once(card, face):
    # The card's inputs are 0x0F00 (the fixture): no change is to come.
    if face == "watch":
        change = next(card.watch(0x0001))
    else:
        async def first() -> pxb7342.Change:
            async for change in card.watch_async(0x0001):
                return change
            raise AssertionError("the watch ended")

        change = asyncio.run(asyncio.wait_for(first(), 10))
    assert (change.word, change.changed) == (0x0F00, 0x0F01)


def test_watch_async_lets_the_loop_run_other_tasks_while_it_waits(card, sim_name):
    async def main() -> tuple[int, list[int], list[int]]:
        ticks = 0
        stop = asyncio.Event()

        async def ticker() -> None:
            nonlocal ticks
            while not stop.is_set():
                await asyncio.sleep(0.01)
                ticks += 1

        async def first_change(got: list[int]) -> None:
            async for change in card.watch_async():
                got.append(change.word)
                return

        one: list[int] = []
        two: list[int] = []
        tasks = [asyncio.ensure_future(t) for t in (ticker(), first_change(one), first_change(two))]
        await asyncio.sleep(0.3)
        ticks_while_waiting = ticks
        # The change made while the loop is held, and read by the program
        # before the watches run: that read re-arms the card's descriptor,
        # and the watches must see the change all the same.
        pxbsim(sim_name, "set-di", "0xABCD")
        assert card.di == 0xABCD
        await asyncio.wait_for(asyncio.gather(tasks[1], tasks[2]), 20)
        stop.set()
        await tasks[0]
        return ticks_while_waiting, one, two

    # In a thread of its own: a watch that blocked the loop would hold the
    # test for ever (closing the card at the end of the test ends it).
    results = []
    runner = threading.Thread(target=lambda: results.append(asyncio.run(main())), daemon=True)
    runner.start()
    runner.join(60)
    assert not runner.is_alive(), "the event loop stood still while the watches waited"
    ticks, one, two = results[0]
    assert ticks >= 10, "the loop stood still while the watches waited"
    assert one == two == [0xABCD]


def wait_di_for_ever(card: pxb7342.Card) -> None:
    card.wait_di(card.di)


def watch_for_ever(card: pxb7342.Card) -> None:
    for _ in card.watch():
        pass


def watch_async_for_ever(card: pxb7342.Card) -> None:
    async def main() -> None:
        async for _ in card.watch_async():
            pass

    asyncio.run(main())


WAITS_FOR_EVER = [wait_di_for_ever, watch_for_ever, watch_async_for_ever]


def wait_in_a_thread(card: pxb7342.Card, wait, ending: type[pxb7342.Error]) -> tuple[threading.Thread, list[str]]:
    # The wait, started in a thread of its own (a daemon: one that never
    # ends does not hold the suite) and given 0.2 s to begin waiting; the
    # list gets the message of the `ending` error that ends it.
    ended: list[str] = []

    def wait_in_thread() -> None:
        try:
            wait(card)
        except ending as error:
            ended.append(str(error))

    waiter = threading.Thread(target=wait_in_thread, daemon=True)
    waiter.start()
    time.sleep(0.2)
    return waiter, ended


@pytest.mark.parametrize("wait", WAITS_FOR_EVER)
def test_close_from_another_thread_ends_a_wait(sim_name, wait):
    # A card of the test's own: one whose close() hung is left alone.
    card = pxb7342.Card("sim:" + sim_name)
    waiter, ended = wait_in_a_thread(card, wait, pxb7342.ClosedCardError)
    # close() waits for the wait it ends: in a thread, so that a wait that
    # does not end fails the test instead of holding it.
    closer = threading.Thread(target=card.close, daemon=True)
    closer.start()
    closer.join(10)
    waiter.join(10)
    assert not closer.is_alive() and not waiter.is_alive(), "close() did not end the wait"
    assert ended == ["the card is closed"]


@pytest.mark.parametrize("wait", WAITS_FOR_EVER)
def test_a_card_removed_during_a_wait_raises_card_lost(card, sim_name, wait):
    # In a thread: a wait that missed the loss would hold the test for ever.
    waiter, ended = wait_in_a_thread(card, wait, pxb7342.CardLostError)
    pxbsim(sim_name, "remove", sim_name)
    waiter.join(20)
    assert not waiter.is_alive(), "the wait went on after the card was removed"
    assert len(ended) == 1 and "was removed while in use" in ended[0], ended


WAIT_FOR_EVER = """
import sys
import pxb7342
card = pxb7342.Card(sys.argv[1])
print("waiting", flush=True)
card.wait_di(card.di)
"""


def test_ctrl_c_ends_a_wait_with_keyboard_interrupt(card, sim_name):
    env = dict(os.environ, PXBSIM=pxbsim_program(), PYTHONDONTWRITEBYTECODE="1")
    with subprocess.Popen([sys.executable, "-c", WAIT_FOR_EVER, "sim:" + sim_name], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, env=env) as waiter:
        try:
            assert waiter.stdout.readline() == "waiting\n"
            time.sleep(0.2)
            waiter.send_signal(signal.SIGINT)
            _, err = waiter.communicate(timeout=10)
        finally:
            waiter.kill()
    assert waiter.returncode != 0
    assert "KeyboardInterrupt" in err, err
