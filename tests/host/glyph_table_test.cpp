// SPDX-License-Identifier: MIT
// The host's code page 437 against sources of its own: the C library's
// IBM437 converter for the printable codes, and for the control codes
// (which the converter passes through as controls, and the PC draws as
// glyphs) a table written out and checked by hand against the PC's
// character set.
#include "cp437.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iconv.h>

namespace {

// 0x00-0x1F, then 0x7F. Code 0 draws as a blank.
constexpr char32_t CONTROL_GLYPHS[33] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022', U'\u25D8',
    U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C', U'\u25BA', U'\u25C4',
    U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192',
    U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC', U'\u2302',
};

// What the C library's converter makes of one IBM437 byte; 0 if it cannot.
char32_t converted(iconv_t converter, unsigned char code)
{
    char in[1] = {static_cast<char>(code)};
    char32_t out[2] = {};
    char* in_at = in;
    char* out_at = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == size_t(-1))
        return 0;
    return out[0];
}

TEST(GlyphTable, EveryCodeDrawsThePcsGlyph)
{
    iconv_t converter = iconv_open("UTF-32LE", "IBM437");
    ASSERT_NE(converter, iconv_t(-1)) << "no IBM437 converter in the C library";
    for (int code = 0; code < 256; ++code) {
        const bool control = code < 0x20 || code == 0x7F;
        const char32_t expected = control ? CONTROL_GLYPHS[code == 0x7F ? 32 : code]
                                          : converted(converter, static_cast<unsigned char>(code));
        ASSERT_NE(expected, 0u) << "code " << code;
        EXPECT_EQ(uint32_t(CP437_TO_UNICODE[code]), uint32_t(expected)) << "code 0x" << std::hex << code;
    }
    iconv_close(converter);
}

}  // namespace
