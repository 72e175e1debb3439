# SPDX-License-Identifier: MIT
"""The library's error codes, and the exception raised for each."""

from __future__ import annotations

import enum


class ErrorCode(enum.IntEnum):
    """The error codes of the C library (pxb7342/card.h)."""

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
    ErrorCode.BAD_PORT: RangeError,
    ErrorCode.BAD_DA_CHANNEL: RangeError,
    ErrorCode.BAD_DI_BIT: RangeError,
    ErrorCode.BAD_VALUE: RangeError,
    ErrorCode.BAD_ARGUMENT: RangeError,
    ErrorCode.BAD_CARD_NAME: CardNameError,
    ErrorCode.NO_SUCH_CARD: NoSuchCardError,
    ErrorCode.CARD_UNUSABLE: CardUnusableError,
    ErrorCode.NO_PERMISSION: PortPermissionError,
    ErrorCode.PRIVILEGE_ERROR: PrivilegeError,
    ErrorCode.CARD_LOST: CardLostError,
}


def error_for(code: int, message: str) -> Error:
    """The exception for an error code of the library, carrying its message."""
    return _CLASSES.get(code, Error)(code, message)
