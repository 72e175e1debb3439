# SPDX-License-Identifier: MIT
"""The package's enums, imported at their first use (pxb7342.ErrorCode,
pxb7342.Privileges): enum costs an import several times the package's own.
Inside the package the codes are errors._Code, plain ints of the same
values."""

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
    TIMEOUT = 27


class Privileges(enum.IntFlag):
    """What the process still held when a card's open ended."""

    NONE = 0
    ROOT = 1 << 0  #: a real, effective or saved uid of 0
    CAPABILITIES = 1 << 1  #: a permitted or effective capability
    PORTS = 1 << 2  #: the real card's I/O ports (the opening thread's)
