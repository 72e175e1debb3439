# SPDX-License-Identifier: MIT
"""The C library under the package: libpxb7342-core, loaded with ctypes.

PXB7342_LIBRARY names the library file to load (the kit's build tree, for
instance); without it the dynamic loader finds libpxb7342-core.so.1 where
the system keeps its libraries.
"""

from __future__ import annotations

import ctypes
import os

SONAME = "libpxb7342-core.so.1"


def _load() -> ctypes.CDLL:
    path = os.environ.get("PXB7342_LIBRARY") or SONAME
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(
            f"pxb7342: cannot load {path} ({error}); install the kit's runtime library "
            "(Debian package libpxb7342-1) or set PXB7342_LIBRARY to the library file"
        ) from error


lib = _load()

# The calls made for every access take Python ints as C ints, unconverted
# (the quickest path through ctypes): the callers check that a value fits.
lib.pxb7342_open.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p)]
lib.pxb7342_open.restype = ctypes.c_int
lib.pxb7342_close.argtypes = [ctypes.c_void_p]
lib.pxb7342_close.restype = None
lib.pxb7342_card_name.argtypes = [ctypes.c_void_p]
lib.pxb7342_card_name.restype = ctypes.c_char_p
lib.pxb7342_created.argtypes = [ctypes.c_void_p]
lib.pxb7342_privileges.argtypes = [ctypes.c_void_p]
lib.pxb7342_privileges.restype = ctypes.c_uint
lib.pxb7342_power_cycle.argtypes = [ctypes.c_void_p]
lib.pxb7342_last_error.argtypes = []
lib.pxb7342_last_error.restype = ctypes.c_char_p
lib.pxb7342_error_text.argtypes = [ctypes.c_int]
lib.pxb7342_error_text.restype = ctypes.c_char_p

lib.pxb7342_di_wait.argtypes = [ctypes.c_void_p, ctypes.c_uint16, ctypes.c_int, ctypes.POINTER(ctypes.c_uint16)]
lib.pxb7342_di_wait.restype = ctypes.c_int
lib.pxb7342_event_fd.argtypes = [ctypes.c_void_p]
lib.pxb7342_event_fd.restype = ctypes.c_int
lib.pxb7342_di_change_time.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint64)]
lib.pxb7342_di_change_time.restype = ctypes.c_int

da_write = lib.pxb7342_da_write
do_write = lib.pxb7342_do_write
do_write_port = lib.pxb7342_do_write_port
di_value = lib.pxb7342_di_value
di_bit_value = lib.pxb7342_di_bit_value


def last_error() -> str:
    """The library's message of the last call that failed in this thread."""
    return (lib.pxb7342_last_error() or b"").decode("utf-8", "replace")
