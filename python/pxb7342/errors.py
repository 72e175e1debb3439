# SPDX-License-Identifier: MIT
"""The library's error codes, and the exception raised for each."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from ._enums import ErrorCode


class _Code:
    """The error codes of the C library (pxb7342/card.h) as plain ints, for
    the package's own use; ErrorCode (_enums.py), the same as an IntEnum,
    is made at its first use."""

    OK = 0
    BAD_PORT = 8
    BAD_DA_CHANNEL = 11
    BAD_DI_BIT = 12
    BAD_VALUE = 13
    BAD_ARGUMENT = 14
    BAD_CARD_NAME = 20
    NO_SUCH_CARD = 21
    CARD_UNUSABLE = 22
    NO_PERMISSION = 23
    PRIVILEGE_ERROR = 24
    CARD_LOST = 25
    NO_MEMORY = 26
    TIMEOUT = 27  #: the inputs unchanged within the time given (wait_di returns None)


class Error(Exception):
    """A call on the card failed: ``code`` says how, ``message`` (and
    ``str()``) is the library's one line."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return self.message


class RangeError(Error, ValueError):
    """A channel, port, bit or value out of range; nothing was touched."""


class OpenError(Error):
    """The card could not be opened; nothing is left open."""


class CardNameError(OpenError, ValueError):
    """The name names no card (sim, sim:NAME, hw, hw:ADDR, dev, dev:N)."""


class NoSuchCardError(OpenError):
    """No simulated card of that name, and the open was asked not to make one."""


class CardUnusableError(OpenError):
    """A damaged simulated card, another user's, or a system error."""


class PortPermissionError(OpenError, PermissionError):
    """The real card's I/O ports were refused (root or CAP_SYS_RAWIO needed)."""


class PrivilegeError(OpenError):
    """Privileges could not be given up as asked."""


class CardLostError(Error):
    """The card was removed or damaged while open."""


class ClosedCardError(Error, ValueError):
    """A call on a card that was closed."""


_CLASSES: dict[int, type[Error]] = {
    _Code.BAD_PORT: RangeError,
    _Code.BAD_DA_CHANNEL: RangeError,
    _Code.BAD_DI_BIT: RangeError,
    _Code.BAD_VALUE: RangeError,
    _Code.BAD_ARGUMENT: RangeError,
    _Code.BAD_CARD_NAME: CardNameError,
    _Code.NO_SUCH_CARD: NoSuchCardError,
    _Code.CARD_UNUSABLE: CardUnusableError,
    _Code.NO_PERMISSION: PortPermissionError,
    _Code.PRIVILEGE_ERROR: PrivilegeError,
    _Code.CARD_LOST: CardLostError,
}


def error_for(code: int, message: str) -> Error:
    """The exception for an error code of the library, carrying its message."""
    return _CLASSES.get(code, Error)(code, message)


def __getattr__(name: str) -> object:
    # Made at its first use, with the enum module.
    if name == "ErrorCode":
        from ._enums import ErrorCode

        return ErrorCode
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
