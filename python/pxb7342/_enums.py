# SPDX-License-Identifier: MIT
"""The package's enums, imported at their first use (pxb7342.ErrorCode,
pxb7342.Privileges): enum costs an import several times the package's own.
Inside the package the codes are errors._Code, plain ints of the same
values."""

from __future__ import annotations

import enum


from .errors import _Code

# The same table as errors._Code, so that a code added there is here too.
ErrorCode = enum.IntEnum(
    "ErrorCode", {name: value for name, value in vars(_Code).items() if not name.startswith("_")}
)
ErrorCode.__doc__ = """The error codes of the C library (pxb7342/card.h)."""
ErrorCode.__module__ = __name__


class Privileges(enum.IntFlag):
    """What the process still held when a card's open ended."""

    NONE = 0
    ROOT = 1 << 0  #: a real, effective or saved uid of 0
    CAPABILITIES = 1 << 1  #: a permitted or effective capability
    PORTS = 1 << 2  #: the real card's I/O ports (the opening thread's)
