# SPDX-License-Identifier: MIT
"""The PXB-7342 I/O card from Python.

Six 12-bit D/A channels, a 16-bit digital output word and a 16-bit digital
input word, on the simulated card of the kit or on the real card::

    import pxb7342

    with pxb7342.Card("sim:bench") as card:
        card.da[2] = 2048          # D/A channel 2 to half scale
        card.do = 0xA55A           # the sixteen outputs
        word = card.di             # the sixteen inputs, read now
        bit = card.di_bit(9)       # one input, 0 or 1
        card.set_volts(2, 2.5)     # the code nearest 2.5 V

        for change in card.watch():   # each change of the inputs, as it comes
            print(hex(change.word), hex(change.changed), change.time_ns)

Every failure raises an Error subclass whose message is the library's one
line; the program goes on. The pytest plugin (module pxb7342_pytest) gives
tests a fresh simulated card as the fixture ``pxb7342_card``.
"""

from .card import DA_CHANNELS, Card, Change, DaChannels, volts_to_code
from .errors import (
    CardLostError,
    CardNameError,
    CardUnusableError,
    ClosedCardError,
    Error,
    NoSuchCardError,
    OpenError,
    PortPermissionError,
    PrivilegeError,
    RangeError,
)

__version__ = "1.1.0"

TYPE_CHECKING = False
if TYPE_CHECKING:
    from ._enums import ErrorCode, Privileges


def __getattr__(name: str) -> object:
    # The enums are made at their first use: enum costs an import several
    # times the package's own.
    if name in ("ErrorCode", "Privileges"):
        from . import _enums

        return getattr(_enums, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    # help() and dir() show the enums too (and make them then).
    return sorted([*globals(), "ErrorCode", "Privileges"])

__all__ = [
    "DA_CHANNELS",
    "Card",
    "CardLostError",
    "CardNameError",
    "CardUnusableError",
    "Change",
    "ClosedCardError",
    "DaChannels",
    "Error",
    "ErrorCode",
    "NoSuchCardError",
    "OpenError",
    "PortPermissionError",
    "PrivilegeError",
    "Privileges",
    "RangeError",
    "volts_to_code",
]
