# SPDX-License-Identifier: MIT
"""The Card class: one PXB-7342, simulated or real, opened by name."""

from __future__ import annotations

import ctypes
import enum
import math
from types import TracebackType
from typing import Optional, Type

from . import _library
from .errors import ClosedCardError, ErrorCode, RangeError, error_for

DA_CHANNELS = 6
DA_FULL_SCALE_CODE = 4095
DA_FULL_SCALE_VOLTS = 5.0

_EXISTING = 1 << 0
_DROP_PRIVILEGES = 1 << 1


class Privileges(enum.IntFlag):
    """What the process still held when a card's open ended."""

    NONE = 0
    ROOT = 1 << 0  #: a real, effective or saved uid of 0
    CAPABILITIES = 1 << 1  #: a permitted or effective capability
    PORTS = 1 << 2  #: the real card's I/O ports (the opening thread's)


def _out_of_range(code: int, what: str, value: object, limits: str) -> RangeError:
    # The library's words for a value it refuses.
    return RangeError(code, f"{what} {value} is out of range: {limits}")


def volts_to_code(volts: float) -> int:
    """The D/A code nearest to ``volts`` (0-5 V): volts x 4095 / 5, rounded
    to the nearest code, halves up (as ``pxbio da CH --volts V``)."""
    if isinstance(volts, bool) or not isinstance(volts, (int, float)):
        raise TypeError(f"volts must be a number, not {type(volts).__name__}")
    if not (0.0 <= volts <= DA_FULL_SCALE_VOLTS):  # NaN fails too
        raise _out_of_range(ErrorCode.BAD_VALUE, "volts", volts, "0-5")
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
        if not 0 <= channel < DA_CHANNELS:
            raise _out_of_range(ErrorCode.BAD_DA_CHANNEL, "D/A channel", channel, "0-5")
        if not 0 <= code <= DA_FULL_SCALE_CODE:
            raise _out_of_range(ErrorCode.BAD_VALUE, "D/A code", code, "0-4095")
        try:
            error = _library.da_write(self._card._handle, channel, code)
        except ctypes.ArgumentError:
            raise TypeError("a D/A channel and code are ints") from None
        if error:
            self._card._raise(error)

    def __getitem__(self, channel: int) -> int:
        raise TypeError("the D/A channels are write-only: what was written cannot be read back")


class Card:
    """A PXB-7342 card, opened by the names that PXB7342_CARD takes.

    ``name``: ``"sim"`` (your simulated card "default"), ``"sim:NAME"``,
    ``"hw"`` (the real card at 0x2C0), ``"hw:ADDR"``, ``"dev"`` or ``"dev:N"``
    (card N of the pxb7342 kernel driver); None takes the value of
    PXB7342_CARD, as the kit's programs do.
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

    Every call is whole under the card's lock, so threads may share a card;
    close it only when no other thread uses it.

    Attributes:
        da: the six D/A channels, ``card.da[channel] = code`` (0-4095),
            write-only (DaChannels).
        do: the 16-bit output word, write-only.
        di: the 16-bit input word, read at each use.
    """

    da: DaChannels

    def __init__(self, name: Optional[str] = None, *, existing: bool = False,
                 drop_privileges: bool = False) -> None:
        self._handle: Optional[ctypes.c_void_p] = None
        handle = ctypes.c_void_p()
        flags = (_EXISTING if existing else 0) | (_DROP_PRIVILEGES if drop_privileges else 0)
        encoded = None if name is None else name.encode("utf-8", "surrogateescape")
        error = _library.lib.pxb7342_open(encoded, flags, ctypes.byref(handle))
        if error:
            raise error_for(error, _library.last_error())
        self._handle = handle
        self.da = DaChannels(self)

    # -- the card's registers -------------------------------------------

    @property
    def do(self) -> int:
        """The 16-bit output word: ``card.do = 0xA55A`` writes port 0 (bits
        0-7), then port 1. Write-only: reading it raises AttributeError."""
        raise AttributeError("the digital outputs are write-only: what was written cannot be read back")

    @do.setter
    def do(self, word: int) -> None:
        if not 0 <= word <= 0xFFFF:
            raise _out_of_range(ErrorCode.BAD_VALUE, "output word", word, "0-0xFFFF")
        try:
            error = _library.do_write(self._handle, word)
        except ctypes.ArgumentError:
            raise TypeError(f"the output word is an int, not {type(word).__name__}") from None
        if error:
            self._raise(error)

    def do_port(self, port: int, byte: int) -> None:
        """Writes one output port: 0 (bits 0-7) or 1 (bits 8-15)."""
        if port not in (0, 1):
            raise _out_of_range(ErrorCode.BAD_PORT, "output port", port, "0-1")
        if not 0 <= byte <= 0xFF:
            raise _out_of_range(ErrorCode.BAD_VALUE, "output byte", byte, "0-0xFF")
        try:
            error = _library.do_write_port(self._handle, port, byte)
        except ctypes.ArgumentError:
            raise TypeError("an output port and byte are ints") from None
        if error:
            self._raise(error)

    @property
    def di(self) -> int:
        """The 16-bit input word, read now: port 0 (bits 0-7), then port 1."""
        value = _library.di_value(self._handle)
        if value < 0:
            self._raise(-value)
        return value

    def di_bit(self, bit: int) -> int:
        """Input bit ``bit`` (0-15), read now, as 0 or 1 (one port read)."""
        if not 0 <= bit <= 15:
            raise _out_of_range(ErrorCode.BAD_DI_BIT, "input bit", bit, "0-15")
        try:
            value = _library.di_bit_value(self._handle, bit)
        except ctypes.ArgumentError:
            raise TypeError(f"an input bit is an int, not {type(bit).__name__}") from None
        if value < 0:
            self._raise(-value)
        return value

    def set_volts(self, channel: int, volts: float) -> int:
        """Sets D/A channel ``channel`` to the code nearest ``volts`` (0-5 V,
        see volts_to_code) and returns that code."""
        code = volts_to_code(volts)
        self.da[channel] = code
        return code

    def power_cycle(self) -> None:
        """Power-cycles a simulated card, as ``pxbsim reset`` does: D/A codes
        and outputs 0, log empty, base 0x2C0, loopback wiring, no faults.
        Programs that use the card go on with it. RangeError for the real
        card."""
        error = _library.lib.pxb7342_power_cycle(self._handle)
        if error:
            self._raise(error)

    # -- what the open found --------------------------------------------

    @property
    def name(self) -> str:
        """The name the card was opened under: ``"sim:NAME"``, ``"hw:0xADDR"`` or ``"dev:N"``."""
        return _library.lib.pxb7342_card_name(self._open_handle()).decode()

    @property
    def created(self) -> bool:
        """True when this open made the simulated card, in its power-on state."""
        return bool(_library.lib.pxb7342_created(self._open_handle()))

    @property
    def privileges(self) -> Privileges:
        """What the process still held when the open ended."""
        return Privileges(_library.lib.pxb7342_privileges(self._open_handle()))

    # -- life -------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._handle is None

    def close(self) -> None:
        """Closes the card (again: nothing). The card keeps its outputs."""
        handle, self._handle = self._handle, None
        if handle is not None:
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

    def _open_handle(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise ClosedCardError(ErrorCode.BAD_ARGUMENT, "the card is closed")
        return self._handle

    def _raise(self, error: int) -> None:
        self._open_handle()
        raise error_for(error, _library.last_error())
