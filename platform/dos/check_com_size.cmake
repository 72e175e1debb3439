# SPDX-License-Identifier: MIT
# Fails when a .COM image cannot be loaded: DOS puts it at offset 0x100 of
# one 64 KB segment, and the stack needs the top of that segment.
file(SIZE ${COM} size)
math(EXPR limit "0xFF00 - 0x2000")
if(size GREATER limit)
  message(FATAL_ERROR "${COM}: ${size} bytes, more than ${limit} (64 KB less the PSP and stack)")
endif()
