# SPDX-License-Identifier: MIT
"""The Card class: one PXB-7342, simulated or real, opened by name."""

from __future__ import annotations

import _thread
import ctypes
import math
import os
import select
from operator import index
from time import monotonic, sleep

from . import _library
from .errors import ClosedCardError, RangeError, _Code, error_for

# typing, types and enum cost an import several times this package's own:
# the annotations are strings (PEP 563) and need them only for a checker,
# Privileges is made at its first use.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import TracebackType
    from typing import Any, AsyncIterator, Callable, Iterator, Optional, Type, TypeVar

    from ._enums import Privileges

    _Result = TypeVar("_Result")

DA_CHANNELS = 6
DA_FULL_SCALE_CODE = 4095
DA_FULL_SCALE_VOLTS = 5.0

_EXISTING = 1 << 0
_DROP_PRIVILEGES = 1 << 1


def __getattr__(name: str) -> object:
    # Made at its first use, with the enum module.
    if name == "Privileges":
        from ._enums import Privileges

        return Privileges
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _out_of_range(code: int, what: str, value: object, limits: str) -> RangeError:
    # The library's words for a value it refuses.
    return RangeError(code, f"{what} {value} is out of range: {limits}")


def _integer(value: object, what: str) -> int:
    # An int, or what Python takes as one (a NumPy integer); anything else
    # is refused naming what was expected, before any range check.
    try:
        return index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} is an int, not {type(value).__name__}") from None


def _quoted(text: str) -> str:
    # A value in an error line as the library quotes it: control characters,
    # quotes and backslashes written out as \xNN.
    return '"' + "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 or c in '\x7f"\\' else c for c in text) + '"'


def volts_to_code(volts: float) -> int:
    """The D/A code nearest to ``volts`` (0-5 V): volts x 4095 / 5, rounded
    to the nearest code, halves up (as ``pxbio da CH --volts V``)."""
    if isinstance(volts, bool) or not isinstance(volts, (int, float)):
        raise TypeError(f"volts must be a number, not {type(volts).__name__}")
    if not (0.0 <= volts <= DA_FULL_SCALE_VOLTS):  # NaN fails too
        raise _out_of_range(_Code.BAD_VALUE, "volts", volts, "0-5")
    return int(math.floor(volts * DA_FULL_SCALE_CODE / DA_FULL_SCALE_VOLTS + 0.5))


class DaChannels:
    """The six D/A channels of a card: ``card.da[channel] = code``.

    The channels are write-only on the card: what was written cannot be
    read back, so reading ``card.da[n]`` raises TypeError.
    """

    __slots__ = ("_card",)

    def __init__(self, card: "Card") -> None:
        self._card = card

    def __len__(self) -> int:
        return DA_CHANNELS

    def __setitem__(self, channel: int, code: int) -> None:
        """Writes ``code`` (0-4095) to D/A channel ``channel`` (0-5), high
        byte first."""
        if type(channel) is not int:
            channel = _integer(channel, "a D/A channel")
        if type(code) is not int:
            code = _integer(code, "a D/A code")
        if not 0 <= channel < DA_CHANNELS:
            raise _out_of_range(_Code.BAD_DA_CHANNEL, "D/A channel", channel, "0-5")
        if not 0 <= code <= DA_FULL_SCALE_CODE:
            raise _out_of_range(_Code.BAD_VALUE, "D/A code", code, "0-4095")
        error = self._card._call(_library.da_write, channel, code)
        if error:
            self._card._raise(error)

    def __getitem__(self, channel: int) -> int:
        raise TypeError("the D/A channels are write-only: what was written cannot be read back")


class Change:
    """One change of the input word, as Card.watch() and Card.watch_async()
    give it: ``word``, the input word now; ``changed``, the bits that differ
    from the word the watch gave before (``word ^ previous``); ``time_ns``,
    when the card's handle first saw this word (CLOCK_MONOTONIC nanoseconds,
    the clock of time.monotonic_ns())."""

    __slots__ = ("word", "changed", "time_ns")

    def __init__(self, word: int, changed: int, time_ns: int) -> None:
        self.word = word
        self.changed = changed
        self.time_ns = time_ns

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Change):
            return NotImplemented
        return (self.word, self.changed, self.time_ns) == (other.word, other.changed, other.time_ns)

    def __repr__(self) -> str:
        return f"Change(word=0x{self.word:04X}, changed=0x{self.changed:04X}, time_ns={self.time_ns})"


def _drain(read_end: int) -> None:
    # The pokes of a wait's pipe, taken (its read end is non-blocking).
    try:
        os.read(read_end, 4096)
    except BlockingIOError:
        pass


def _wait_limit(timeout: Optional[float]) -> Optional[float]:
    # The deadline (time.monotonic()) of a wait of timeout seconds.
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"a timeout is a number of seconds or None, not {type(timeout).__name__}")
    if not timeout >= 0:  # NaN too
        raise _out_of_range(_Code.BAD_VALUE, "timeout", timeout, "0 seconds or more, or None")
    return monotonic() + timeout


class Card:
    """A PXB-7342 card, opened by the names that PXB7342_CARD takes.

    ``name``: ``"sim"`` (your simulated card "default"), ``"sim:NAME"``,
    ``"hw"`` (the real card at 0x2C0), ``"hw:ADDR"``, ``"dev"`` or ``"dev:N"``
    (card N of the pxb7342 kernel driver); None takes the value of
    PXB7342_CARD, as the kit's programs do. A name is a str; one holding a
    NUL character names no card (CardNameError).
    ``existing``: refuse to make a simulated card that does not exist yet
    (NoSuchCardError) instead of making it in its power-on state.
    ``drop_privileges``: give up root and capabilities once the card is open,
    as the kit's programs do (for the whole process, for good; refused with
    PrivilegeError while the process has more than one thread).

    A failed open raises an OpenError subclass with the library's one-line
    message and leaves nothing open. Use it in a ``with`` block, or call
    close(); the card keeps its outputs when closed::

        with pxb7342.Card("sim:bench") as card:
            card.da[2] = 2048
            card.do = 0xA55A
            word = card.di
            bit = card.di_bit(9)
            card.set_volts(2, 2.5)

    Every call is whole under the card's lock, so threads may share a card.
    close() waits for the calls other threads have in flight on it; a call
    after it raises ClosedCardError.

    A value of the wrong type (``card.do = None``, ``card.da[0] = "100"``)
    raises TypeError, one out of range RangeError; an attribute the card does
    not have (``card.DO = 1``, ``card.da = [0] * 6``) raises AttributeError.

    Attributes:
        da: the six D/A channels, ``card.da[channel] = code`` (0-4095),
            write-only (DaChannels).
        do: the 16-bit output word, write-only.
        di: the 16-bit input word, read at each use.
    """

    # No attribute beyond these: a misspelt register or a list put in the
    # place of the channels is an AttributeError, never a write lost.
    __slots__ = ("_handle", "_in_flight", "_closing", "_da", "_event_fd", "_pokes", "_pokes_lock",
                 "_last_word", "__weakref__")

    def __init__(self, name: Optional[str] = None, *, existing: bool = False,
                 drop_privileges: bool = False) -> None:
        self._handle: Optional[ctypes.c_void_p] = None
        # One entry for each call in flight (list.append and list.pop are
        # atomic, and much cheaper than a lock); close() waits until none is.
        self._in_flight: list[None] = []
        self._closing = _thread.allocate_lock()
        self._da = DaChannels(self)
        # The waits: the handle's event descriptor (asked for at the first
        # wait that has to wait), and one pipe of each wait in progress,
        # written to when another read of the inputs took a change the wait
        # has not seen (that read re-arms the descriptor) or at close().
        self._event_fd = -1
        self._pokes: set[int] = set()
        self._pokes_lock = _thread.allocate_lock()
        self._last_word = -1
        if name is not None and not isinstance(name, str):
            raise TypeError(f"a card name is a str (or None for PXB7342_CARD), not {type(name).__name__}")
        if name is not None and "\0" in name:
            # The C library takes a name up to its first NUL: "sim:a\0b"
            # would open the card "a".
            raise error_for(_Code.BAD_CARD_NAME,
                            f"card {_quoted(name)} has an invalid card name: it holds a NUL character")
        handle = ctypes.c_void_p()
        flags = (_EXISTING if existing else 0) | (_DROP_PRIVILEGES if drop_privileges else 0)
        encoded = None if name is None else name.encode("utf-8", "surrogateescape")
        error = _library.lib.pxb7342_open(encoded, flags, ctypes.byref(handle))
        if error:
            raise error_for(error, _library.last_error())
        self._handle = handle

    # -- the card's registers -------------------------------------------

    @property
    def da(self) -> DaChannels:
        """The six D/A channels: ``card.da[channel] = code``."""
        return self._da

    @property
    def do(self) -> int:
        """The 16-bit output word: ``card.do = 0xA55A`` writes port 0 (bits
        0-7), then port 1. Write-only: reading it raises AttributeError."""
        raise AttributeError("the digital outputs are write-only: what was written cannot be read back")

    @do.setter
    def do(self, word: int) -> None:
        if type(word) is not int:
            word = _integer(word, "the output word")
        if not 0 <= word <= 0xFFFF:
            raise _out_of_range(_Code.BAD_VALUE, "output word", word, "0-0xFFFF")
        error = self._call(_library.do_write, word)
        if error:
            self._raise(error)

    def do_port(self, port: int, byte: int) -> None:
        """Writes one output port: 0 (bits 0-7) or 1 (bits 8-15)."""
        port = _integer(port, "an output port")
        byte = _integer(byte, "an output byte")
        if port not in (0, 1):
            raise _out_of_range(_Code.BAD_PORT, "output port", port, "0-1")
        if not 0 <= byte <= 0xFF:
            raise _out_of_range(_Code.BAD_VALUE, "output byte", byte, "0-0xFF")
        error = self._call(_library.do_write_port, port, byte)
        if error:
            self._raise(error)

    @property
    def di(self) -> int:
        """The 16-bit input word, read now: port 0 (bits 0-7), then port 1."""
        value: int = self._call(_library.di_value)
        if value < 0:
            self._raise(-value)
        if value != self._last_word:
            self._saw(value)
        return value

    # -- the inputs as events -------------------------------------------

    def wait_di(self, last: int, timeout: Optional[float] = None) -> Optional[int]:
        """Waits until the input word differs from ``last`` and returns it,
        or returns None after ``timeout`` seconds (0: only looks; None: for
        ever). A simulated card wakes the wait when it changes; the driver's
        card in the driver's poll() where it has one; the real card on its
        ports has no interrupt, so from the first wait on the library reads
        its inputs every millisecond. Signals are handled meanwhile (Ctrl-C
        raises KeyboardInterrupt); close() from another thread ends the wait
        with ClosedCardError; a card lost meanwhile raises CardLostError."""
        last = self._word_argument(last)
        deadline = _wait_limit(timeout)
        word = self._look(last)
        if word != last or timeout == 0:
            return word if word != last else None
        descriptor = self._descriptor()
        poke, poked = self._poke_pipe()
        self._in_flight.append(None)
        try:
            poller = select.poll()
            poller.register(descriptor, select.POLLIN)
            poller.register(poke, select.POLLIN)
            while True:
                if deadline is None:
                    events = poller.poll()
                else:
                    events = poller.poll(max(0, math.ceil((deadline - monotonic()) * 1000)))
                if any(fd == poke for fd, _ in events):
                    _drain(poke)
                word = self._look(last, poked)
                if word != last:
                    return word
                if deadline is not None and monotonic() >= deadline:
                    return None
        finally:
            self._in_flight.pop()
            self._drop_poke_pipe(poke, poked)

    def watch(self, last: Optional[int] = None) -> Iterator[Change]:
        """The changes of the input word, one Change each, for ever (the
        loop ends with break, or with an exception: CardLostError,
        ClosedCardError, KeyboardInterrupt). ``last``: the word to compare
        the first change with; None: the word read now. Changes quicker than
        the loop takes them are given as one."""
        word = self.di if last is None else self._word_argument(last)
        while True:
            now = self.wait_di(word)
            assert now is not None
            yield Change(now, now ^ word, self._change_time())
            word = now

    async def watch_async(self, last: Optional[int] = None) -> AsyncIterator[Change]:
        """watch() for asyncio: ``async for change in card.watch_async():``.
        The event loop goes on while it waits (it waits in the loop's reader
        on the card's event descriptor); the reads themselves are short
        calls made in the loop's thread."""
        import asyncio

        loop = asyncio.get_running_loop()
        word = self.di if last is None else self._word_argument(last)
        # A descriptor of the watch's own: the loop keeps one reader per
        # descriptor, and two watches may wait at once.
        descriptor = os.dup(self._descriptor())
        poke, poked = self._poke_pipe()
        # The readers stay for the whole watch and take each change in the
        # loop's callback itself: the word and its time are read there, and
        # the watch's task only wakes for a new word. What the callbacks
        # found: [word, time_ns, the error that ends the watch, the future
        # the task waits on].
        found: list[Any] = [word, 0, None, None]

        def look() -> None:
            try:
                now = self._look(found[0], poked)
                if now == found[0]:
                    return
                found[0] = now
                found[1] = self._change_time()
            except Exception as error:  # CardLostError, ClosedCardError: readable for good
                found[2] = error
                loop.remove_reader(descriptor)
                loop.remove_reader(poke)
            woken = found[3]
            if woken is not None and not woken.done():
                woken.set_result(None)

        def poked_look() -> None:
            _drain(poke)
            look()

        loop.add_reader(descriptor, look)
        loop.add_reader(poke, poked_look)
        try:
            look()  # a change before the readers were there
            while True:
                if found[0] != word:
                    now = found[0]
                    yield Change(now, now ^ word, found[1])
                    word = now
                    continue
                if found[2] is not None:
                    raise found[2]
                found[3] = woken = loop.create_future()
                try:
                    await woken
                finally:
                    found[3] = None
        finally:
            loop.remove_reader(descriptor)
            loop.remove_reader(poke)
            self._drop_poke_pipe(poke, poked)
            os.close(descriptor)

    def _word_argument(self, word: object) -> int:
        value = _integer(word, "an input word")
        if not 0 <= value <= 0xFFFF:
            raise _out_of_range(_Code.BAD_VALUE, "input word", value, "0-0xFFFF")
        return value

    def _look(self, last: int, own: int = -1) -> int:
        # The input word read now (a read that re-arms the descriptor), by
        # the wait whose pipe is `own`.
        word = ctypes.c_uint16()
        error = self._call(_library.lib.pxb7342_di_wait, last, 0, ctypes.byref(word))
        if error and error != _Code.TIMEOUT:
            self._raise(error)
        if word.value != self._last_word:
            self._saw(word.value, own)
        return word.value

    def _saw(self, word: int, own: int = -1) -> None:
        # A read took a word the one before had not: the other waits in
        # progress look again (the read re-armed the descriptor they wait on).
        self._last_word = word
        if self._pokes:
            self._poke_all(own)

    def _poke_all(self, own: int = -1) -> None:
        with self._pokes_lock:
            for write_end in self._pokes:
                if write_end == own:
                    continue
                try:
                    os.write(write_end, b"!")
                except BlockingIOError:
                    pass  # full: poked already

    def _poke_pipe(self) -> tuple[int, int]:
        # Both ends non-blocking: a poke never waits on a full pipe, a
        # drain never waits on an empty one (close-on-exec, as os.pipe()).
        read_end, write_end = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        with self._pokes_lock:
            self._pokes.add(write_end)
        return read_end, write_end

    def _drop_poke_pipe(self, read_end: int, write_end: int) -> None:
        with self._pokes_lock:
            self._pokes.discard(write_end)
        os.close(read_end)
        os.close(write_end)

    def _descriptor(self) -> int:
        if self._event_fd < 0:
            with self._closing:
                if self._event_fd < 0:
                    fd: int = self._call(_library.lib.pxb7342_event_fd)
                    if fd < 0:
                        self._raise(-fd)
                    self._event_fd = fd
        return self._event_fd

    def _change_time(self) -> int:
        when = ctypes.c_uint64()
        error = self._call(_library.lib.pxb7342_di_change_time, ctypes.byref(when))
        if error:
            self._raise(error)
        return when.value

    def di_bit(self, bit: int) -> int:
        """Input bit ``bit`` (0-15), read now, as 0 or 1 (one port read)."""
        if type(bit) is not int:
            bit = _integer(bit, "an input bit")
        if not 0 <= bit <= 15:
            raise _out_of_range(_Code.BAD_DI_BIT, "input bit", bit, "0-15")
        value: int = self._call(_library.di_bit_value, bit)
        if value < 0:
            self._raise(-value)
        return value

    def set_volts(self, channel: int, volts: float) -> int:
        """Sets D/A channel ``channel`` to the code nearest ``volts`` (0-5 V,
        see volts_to_code) and returns that code."""
        code = volts_to_code(volts)
        self._da[channel] = code
        return code

    def power_cycle(self) -> None:
        """Power-cycles a simulated card, as ``pxbsim reset`` does: D/A codes
        and outputs 0, log empty, base 0x2C0, loopback wiring, no faults.
        Programs that use the card go on with it. RangeError for the real
        card."""
        error = self._call(_library.lib.pxb7342_power_cycle)
        if error:
            self._raise(error)

    # -- what the open found --------------------------------------------

    @property
    def name(self) -> str:
        """The name the card was opened under: ``"sim:NAME"``, ``"hw:0xADDR"`` or ``"dev:N"``."""
        name: bytes = self._call(_library.lib.pxb7342_card_name)
        return name.decode()

    @property
    def created(self) -> bool:
        """True when this open made the simulated card, in its power-on state."""
        return bool(self._call(_library.lib.pxb7342_created))

    @property
    def privileges(self) -> Privileges:
        """What the process still held when the open ended."""
        from ._enums import Privileges

        return Privileges(self._call(_library.lib.pxb7342_privileges))

    # -- life -------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._handle is None

    def close(self) -> None:
        """Closes the card (again: nothing), once the calls other threads
        have in flight on it are over. The card keeps its outputs."""
        with self._closing:
            handle, self._handle = self._handle, None
            if handle is None:
                return
            # The waits in progress wake and find the card closed.
            self._poke_all()
            # A call that entered before the handle went reads it and is
            # waited for; one that enters now reads None.
            pause = 0.0001
            while self._in_flight:
                sleep(pause)
                pause = min(pause * 2, 0.01)
            _library.lib.pxb7342_close(handle)

    def __enter__(self) -> "Card":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:  # the interpreter is going away
                pass

    def __repr__(self) -> str:
        if self.closed:
            return "<pxb7342.Card closed>"
        return f"<pxb7342.Card {self.name!r}>"

    def _call(self, function: Callable[..., _Result], *args: Any) -> _Result:
        # The C call on the open handle, counted in flight so that close()
        # cannot free the handle under it (ctypes lets go of the GIL).
        in_flight = self._in_flight
        in_flight.append(None)
        try:
            handle = self._handle
            if handle is None:
                raise ClosedCardError(_Code.BAD_ARGUMENT, "the card is closed")
            return function(handle, *args)
        finally:
            in_flight.pop()

    def _raise(self, error: int) -> None:
        raise error_for(error, _library.last_error())
