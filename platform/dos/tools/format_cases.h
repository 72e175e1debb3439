// SPDX-License-Identifier: MIT
// Cases of formatted output shared by the DOS runtime's check (FMTCHECK.COM)
// and the host test that compares its lines with the host C library's.
// CASE(format, arguments...) is defined by the includer. FMTCHECK prints
// a line "--" between the two lists.
#pragma once

// One case a call, laid out by hand.
// clang-format off
#define PXB_FORMAT_CASES(CASE)                                              \
    CASE("CH.%02d", 0) CASE("%02d", 5) CASE("%02d", 12) CASE("%02d", 123)   \
    CASE("%02d", -3) CASE("%d", -2147483647 - 1) CASE("%5d|", 42)           \
    CASE("%-5d|", 42) CASE("%+d", 7) CASE("% d", 7) CASE("%.3d", 7)         \
    CASE("%.0d|", 0) CASE("%u", 4000000000U) CASE("%x", 0xBEEF)             \
    CASE("%#x", 0x2C0) CASE("%#o", 8) CASE("%08X", 0xAA55)                  \
    CASE("%s, addr=0x%03X", "PXB-7342", 0x2C0) CASE("0x%02X", 0x0A) CASE("%02X", 0xFF) \
    CASE("%03X", 0x7) CASE("%lld", -1234567890123LL)                        \
    CASE("%llu", 18446744073709551615ULL) CASE("%llx", 0x123456789ABCULL)   \
    CASE("%c|", 'A')                                                       \
    CASE("%s|", "text") CASE("%8s|", "ab") CASE("%-8s|", "ab")              \
    CASE("%.2s|", "abcdef")                                                 \
    CASE("%6.2f", 4.9999976f) CASE("%6.2f", 0.99999934f)                    \
    CASE("%6.2f", 5.0f) CASE("%6.2f", 0.0f) CASE("%6.2f", 0.1f)             \
    CASE("%6.2f", 2.5f) CASE("%6.2f", 0.01f) CASE("%6.2f", 3.3f)            \
    CASE("%.2f", 0.125) CASE("%.2f", 0.375) CASE("%.2f", 2.675)             \
    CASE("%.1f", 0.25) CASE("%.0f", 0.5) CASE("%.0f", 1.5)                  \
    CASE("%.0f", 2.5) CASE("%#.0f", 3.0) CASE("%f", 3.14159265358979)       \
    CASE("%.3f", -0.0004) CASE("%6.2f", -0.0) CASE("%+.2f", 1.0)            \
    CASE("%010.3f", -3.25) CASE("%-9.2f|", 1.5) CASE("%.2f", 1e20)          \
    CASE("%.10f", 1e-10) CASE("%.2f", 123456789.125)                        \
    CASE("%.20f", 0.1) CASE("%f", 1.7976931348623157e308)                   \
    CASE("%.2f", 5e-324) CASE("%f", __builtin_inf())                        \
    CASE("%5.1f|", -__builtin_inf()) CASE("%F", __builtin_inf())            \
    CASE("%f", __builtin_nan("")) CASE("%%|%d", 1)

// Long doubles pass through the x87: they hold only in a DOS machine with
// the full 80-bit format.
#define PXB_FORMAT_CASES_EXTENDED(CASE)                                     \
    CASE("%6.2Lf", 4.9999976L) CASE("%.25Lf", 0.1L) CASE("%.3Lf", 2.0005L)  \
    CASE("%Lf", 1e300L * 1e10L) CASE("%.30Lf", 1.0L / 3.0L)
// clang-format on
