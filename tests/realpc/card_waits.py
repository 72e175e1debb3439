# SPDX-License-Identifier: MIT
"""card_waits.py CARD WAKES TIMEOUT_S: card_waits' wait, from Python.

Opens CARD with pxb7342.Card, reads the inputs, waits for the first change
with card.wait_di, for the next WAKES - 1 with card.watch(), then once more
with card.wait_di(word, TIMEOUT_S). Prints "ready 0xWORD", a "NS 0xWORD" line
for each change (NS: time.monotonic_ns() when wait_di returned, the change's
time_ns for watch), "quiet" when the last wait timed out, and "wakes N still M"
(M: changes that gave the word as it was).
"""

import sys
import time

import pxb7342


def main() -> int:
    name, wakes_wanted, timeout = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    with pxb7342.Card(name) as card:
        word = card.di
        print(f"ready 0x{word:04X}", flush=True)
        wakes = still = 0

        def seen(ns: int, now: int) -> None:
            nonlocal wakes, still, word
            wakes += 1
            still += now == word
            word = now
            print(f"{ns} 0x{now:04X}", flush=True)

        now = card.wait_di(word, timeout)
        if now is not None:
            seen(time.monotonic_ns(), now)
            if wakes < wakes_wanted:
                for change in card.watch(word):
                    seen(change.time_ns, change.word)
                    if wakes >= wakes_wanted:
                        break
            now = card.wait_di(word, timeout)
            if now is not None:
                seen(time.monotonic_ns(), now)
        if now is None:
            print("quiet")
        print(f"wakes {wakes} still {still}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
