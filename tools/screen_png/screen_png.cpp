// SPDX-License-Identifier: MIT
// pxb_screen_png: draws a screen dump of the kit (PXB7342_SCREEN_DUMP: 4000
// bytes, character and attribute, row by row) as the PC shows it: an 8 x 16
// console font for the code-page-437 characters and the sixteen CGA colours,
// 640 x 400 pixels, written as a PNG with a 16-colour palette.
//
//   pxb_screen_png [--font FILE.psf[.gz]] DUMP OUT.png
//
// The font is a Linux console font (PSF 1 or 2, optionally gzipped) with a
// Unicode table, by default the VGA font of Debian's console-data; each
// code of code page 437 takes the glyph of its Unicode character. Blinking
// cells are drawn in their "on" phase.
#include "cga_palette.h"
#include "cp437.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Turns a screen dump into a picture in three stages. load_font unpacks the font file, has
// parse_psf locate its glyphs and Unicode entries, and rearranges them into a table indexed
// directly by character code. draw expands each cell of the dump through that table into one
// palette index per pixel, and png_of wraps those indices in PNG chunks. The helpers report
// failure by throwing, and main turns that into a message and exit status 1.
constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr int DUMP_SIZE = COLUMNS * ROWS * 2;
constexpr int GLYPH_WIDTH = 8;
constexpr int GLYPH_HEIGHT = 16;
constexpr const char* DEFAULT_FONT = "/usr/share/consolefonts/default8x16.psf.gz";

std::vector<uint8_t> read_gzip_or_plain(const std::string& path)
{
    // zlib's gzopen also reads files that are not compressed and passes their bytes through
    // unchanged, so one path serves both kinds of font file.
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr)
        throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    gzclose(file);
    // gzread leaves n at 0 at the end of the file and negative on an error. Testing it after
    // gzclose releases the handle in both cases.
    if (n < 0)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

// The 16 rows of each code-page-437 code, one byte per row, high bit left.
using Cp437Font = std::array<std::array<uint8_t, GLYPH_HEIGHT>, 256>;

// A view of a parsed font. glyphs points into the byte vector given to parse_psf, so that vector
// must outlive this struct and stay unmodified; load_font keeps both in the same scope.
struct Psf {
    const uint8_t* glyphs = nullptr;
    size_t glyph_count = 0;
    size_t glyph_size = 0;
    std::vector<std::vector<char32_t>> characters;  // of each glyph
};

uint32_t le32(const uint8_t* p)
{
    // Assembling the value byte by byte gives the same result on any host byte order and needs no
    // alignment of p.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One UTF-8 character from p (psf2 tables); advances p.
char32_t utf8_at(const uint8_t*& p, const uint8_t* end)
{
    // The lead byte is read without a check, so the caller must make sure that p is before end.
    const uint8_t lead = *p++;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For E2 96 88 the lead gives 2, the next byte makes it 0x96 and the last
    // 0x2588.
    char32_t c = more ? lead & (0x3F >> more) : lead;
    // Stops at end, so a character cut off by the end of the table yields a partial value instead
    // of a read beyond the data.
    while (more-- && p < end)
        c = c << 6 | (*p++ & 0x3F);
    return c;
}

// Accepts both PSF layouts and reduces them to the same fields, then walks the Unicode table,
// whose entries stand in glyph order. Throws if the glyphs are not 8 x 16 or there is no Unicode
// table, because load_font finds glyphs only by character.
Psf parse_psf(const std::vector<uint8_t>& data, const std::string& path)
{
    Psf psf;
    const uint8_t* end = data.data() + data.size();
    const uint8_t* table = nullptr;
    bool utf8_table = false;
    if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) {
        // PSF 1 has a four-byte header: bit 0 of the mode byte selects 512 glyphs, and either of
        // the next two bits announces a Unicode table. Its glyphs are 8 pixels wide by definition,
        // so only the height needs checking.
        psf.glyph_count = (data[2] & 1) ? 512 : 256;
        psf.glyph_size = data[3];
        psf.glyphs = data.data() + 4;
        if (data[2] & 6)
            table = psf.glyphs + psf.glyph_count * psf.glyph_size;
        if (psf.glyph_size != GLYPH_HEIGHT)
            throw std::runtime_error(path + " is not an 8 x 16 font");
    } else if (data.size() >= 32 && le32(data.data()) == 0x864AB572) {
        const uint32_t header_size = le32(&data[8]);
        const uint32_t flags = le32(&data[12]);
        psf.glyph_count = le32(&data[16]);
        psf.glyph_size = le32(&data[20]);
        if (le32(&data[24]) != GLYPH_HEIGHT || le32(&data[28]) != GLYPH_WIDTH)
            throw std::runtime_error(path + " is not an 8 x 16 font");
        // PSF 2 states its own header size, so the glyphs are found through that field and not at
        // a fixed offset.
        psf.glyphs = data.data() + header_size;
        if (flags & 1)
            table = psf.glyphs + psf.glyph_count * psf.glyph_size;
        utf8_table = true;
    } else {
        throw std::runtime_error(path + " is not a PSF console font");
    }
    if (table == nullptr || table > end)
        throw std::runtime_error(path + " has no Unicode table");
    if (psf.glyphs + psf.glyph_count * psf.glyph_size > end)
        throw std::runtime_error(path + " is cut short");

    // Each glyph's entry: its characters, then sequences (which we skip),
    // then the terminator.
    psf.characters.resize(psf.glyph_count);
    const uint8_t* p = table;
    for (size_t glyph = 0; glyph < psf.glyph_count && p < end; ++glyph) {
        bool in_sequence = false;
        while (p < end) {
            if (utf8_table) {
                // The bytes 0xFF and 0xFE cannot occur in UTF-8 text, so they can be tested before
                // decoding. The terminator must be consumed here, or the following entries would
                // be matched to the wrong glyphs.
                if (*p == 0xFF) {
                    ++p;
                    break;
                }
                if (*p == 0xFE) {
                    ++p;
                    // Stays set until the terminator, so later sequences of the same entry are
                    // skipped as well.
                    in_sequence = true;
                    continue;
                }
                const char32_t c = utf8_at(p, end);
                if (!in_sequence)
                    psf.characters[glyph].push_back(c);
            } else {
                if (p + 2 > end)
                    break;
                // PSF 1 tables hold little-endian 16-bit units, with 0xFFFF as terminator and
                // 0xFFFE as the start of a sequence.
                const char32_t c = char32_t(p[0] | p[1] << 8);
                p += 2;
                if (c == 0xFFFF)
                    break;
                if (c == 0xFFFE) {
                    in_sequence = true;
                    continue;
                }
                if (!in_sequence)
                    psf.characters[glyph].push_back(c);
            }
        }
    }
    return psf;
}

Cp437Font load_font(const std::string& path)
{
    const std::vector<uint8_t> data = read_gzip_or_plain(path);
    const Psf psf = parse_psf(data, path);
    // Zero-filled, so a code that gets no glyph draws as a blank cell. Code 0 relies on this, as
    // the loop starts at 1.
    Cp437Font font{};
    std::string missing;
    for (int code = 1; code < 256; ++code) {
        const char32_t wanted = CP437_TO_UNICODE[code];
        std::optional<size_t> found;
        // The first glyph that lists the character wins; the test of found ends the search.
        for (size_t glyph = 0; glyph < psf.glyph_count && !found; ++glyph)
            for (char32_t c : psf.characters[glyph])
                if (c == wanted)
                    found = glyph;
        // A no-break space (255) draws as a blank where the font lacks it.
        if (!found && wanted != U'\u00A0' && wanted != U' ') {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %02X", code);
            // Missing codes are collected so that one error message names them all.
            missing += hex;
        }
        if (found)
            std::memcpy(font[code].data(), psf.glyphs + *found * psf.glyph_size, GLYPH_HEIGHT);
    }
    if (!missing.empty())
        throw std::runtime_error(path + " has no glyph for the code-page-437 codes" + missing);
    return font;
}

// ---- PNG: 8-bit palette image, one IDAT ----

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    // PNG stores its integers with the high byte first, the reverse of what le32 reads.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// Appends one chunk: length, four-letter type, data, checksum. The length counts the data alone,
// while the CRC covers type and data, which is why start is taken after the length is written. For
// the 13-byte IHDR the length is 13 and the CRC runs over 17 bytes.
void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Expects width * height bytes in pixels, each an index into the palette. The chunk order matters:
// IHDR must be first, PLTE must precede IDAT, and IEND closes the file.
std::vector<uint8_t> png_of(const std::vector<uint8_t>& pixels, int width, int height)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.insert(header.end(), {8, 3, 0, 0, 0});  // 8 bits, palette, no interlace
    put_chunk(out, "IHDR", header);

    std::vector<uint8_t> palette;
    for (uint32_t rgb : CGA_RGB)
        palette.insert(palette.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
    put_chunk(out, "PLTE", palette);

    std::vector<uint8_t> rows;
    for (int y = 0; y < height; ++y) {
        // Each row in the compressed stream starts with its filter type, so a 640-pixel row takes
        // 641 bytes.
        rows.push_back(0);  // no filter
        rows.insert(rows.end(), pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
    }
    // packed_size goes in as the capacity of the buffer and comes back as the bytes actually used,
    // hence the resize afterwards.
    uLongf packed_size = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, rows.data(), uLong(rows.size()), 9) != Z_OK)
        throw std::runtime_error("cannot compress the picture");
    packed.resize(packed_size);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// Reads the dump without bounds checks, so it must hold DUMP_SIZE bytes; main verifies that first.
std::vector<uint8_t> draw(const std::vector<uint8_t>& dump, const Cp437Font& font)
{
    const int width = COLUMNS * GLYPH_WIDTH;
    std::vector<uint8_t> pixels(size_t(width) * ROWS * GLYPH_HEIGHT);
    for (int row = 0; row < ROWS; ++row)
        for (int column = 0; column < COLUMNS; ++column) {
            // A cell takes two bytes, character then attribute: row 1, column 2 is at (80 + 2) * 2
            // = 164, with its attribute at 165.
            const uint8_t code = dump[(row * COLUMNS + column) * 2];
            const uint8_t attr = dump[(row * COLUMNS + column) * 2 + 1];
            const uint8_t foreground = attr & 0x0F;
            // Dropping bit 7, the blink flag, leaves eight background colours. Attribute 0x1E
            // gives foreground 14 on background 1.
            const uint8_t background = (attr >> 4) & 0x07;
            for (int y = 0; y < GLYPH_HEIGHT; ++y)
                for (int x = 0; x < GLYPH_WIDTH; ++x) {
                    // Bit 7 of a glyph row is its leftmost pixel, so the mask moves right as x
                    // grows.
                    const bool on = font[code][y] & (0x80 >> x);
                    pixels[size_t(row * GLYPH_HEIGHT + y) * width + column * GLYPH_WIDTH + x] =
                        on ? foreground : background;
                }
        }
    return pixels;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string font_path = DEFAULT_FONT;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --font with nothing after it falls through to the file names, so it is counted there.
        if (arg == "--font" && i + 1 < argc) {
            font_path = argv[++i];
        } else if (arg == "--help") {
            std::printf("Usage: pxb_screen_png [--font FILE.psf[.gz]] DUMP OUT.png\n"
                        "Draws a 4000-byte screen dump (PXB7342_SCREEN_DUMP) as a 640 x 400 PNG.\n"
                        "Default font: %s (console-data).\n",
                        DEFAULT_FONT);
            return 0;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: pxb_screen_png [--font FILE.psf[.gz]] DUMP OUT.png\n");
        return 2;
    }
    try {
        std::ifstream in(files[0], std::ios::binary);
        const std::vector<uint8_t> dump((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        // The iterators read the stream buffer directly and leave the stream's flags alone, so
        // this catches a file that could not be opened.
        if (!in.eof() && !in)
            throw std::runtime_error("cannot read " + files[0]);
        if (dump.size() != DUMP_SIZE)
            throw std::runtime_error(files[0] + " holds " + std::to_string(dump.size()) +
                                     " bytes, not the 4000 of a screen dump");
        const Cp437Font font = load_font(font_path);
        const std::vector<uint8_t> png = png_of(draw(dump, font), COLUMNS * GLYPH_WIDTH, ROWS * GLYPH_HEIGHT);
        // Opened only once the picture is complete, so a bad dump or font leaves an existing
        // output file untouched.
        std::ofstream out(files[1], std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        // Flushing before the test brings out errors on data still buffered; a failed open is
        // caught here too.
        if (!out.flush())
            throw std::runtime_error("cannot write " + files[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pxb_screen_png: %s\n", e.what());
        return 1;
    }
    return 0;
}
