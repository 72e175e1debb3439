// SPDX-License-Identifier: MIT
// pxb_screen_png draws a screen dump as the PC shows it: the PNG is read back
// here (chunks, palette, inflated rows) and its pixels compared with glyph
// shapes known from the PC's character set and the CGA palette.
#include "card_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 400;
constexpr uint32_t CGA[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                              0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

struct Picture {
    uint32_t width = 0, height = 0;
    int depth = 0, colour_type = 0;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> pixels;  // palette indices, row by row
    int pixel(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// A PNG of the kind the tool writes: IHDR, PLTE, one or more IDAT, IEND,
// each row with filter type 0.
Picture decode(const std::string& png)
{
    Picture p;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    std::string idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        EXPECT_EQ(be32(png, at + 8 + length), crc) << type;
        if (type == "IHDR") {
            p.width = be32(data, 0);
            p.height = be32(data, 4);
            p.depth = uint8_t(data[8]);
            p.colour_type = uint8_t(data[9]);
        } else if (type == "PLTE") {
            for (size_t i = 0; i + 2 < data.size(); i += 3)
                p.palette.push_back(be32(std::string(1, '\0').append(data, i, 3), 0));
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + length;
    }
    std::vector<uint8_t> rows(size_t(p.height) * (p.width + 1));
    uLongf size = rows.size();
    EXPECT_EQ(uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    for (uint32_t y = 0; y < p.height; ++y) {
        EXPECT_EQ(rows[y * (p.width + 1)], 0) << "filter of row " << y;
        p.pixels.insert(p.pixels.end(), rows.begin() + y * (p.width + 1) + 1,
                        rows.begin() + (y + 1) * (p.width + 1));
    }
    return p;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScreenPng : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(PXB_DEFAULT_FONT))
            GTEST_SKIP() << PXB_DEFAULT_FONT << " is missing (Debian's console-data)";
        dir_ = fs::temp_directory_path() / ("pxb-png-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    card_test::ProgramRun draw(const std::string& dump)
    {
        std::ofstream(dir_ / "screen.bin", std::ios::binary) << dump;
        return card_test::run_program(
            {PXB_SCREEN_PNG, (dir_ / "screen.bin").string(), (dir_ / "screen.png").string()});
    }

    fs::path dir_;
};

TEST_F(ScreenPng, DrawsEachCellsGlyphInItsCgaColours)
{
    std::string dump(4000, '\0');
    auto cell = [&](int row, int column, uint8_t code, uint8_t attr) {
        dump[(row * 80 + column) * 2] = char(code);
        dump[(row * 80 + column) * 2 + 1] = char(attr);
    };
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column)
            cell(row, column, ' ', uint8_t((row % 8) << 4 | 7));  // blanks: background only
    for (int colour = 0; colour < 16; ++colour)
        cell(1, colour, 0xDB, uint8_t(colour));  // full block: foreground only
    cell(3, 0, 0xDF, 0x1E);                      // upper half block, yellow on blue
    cell(3, 1, 0xDD, 0x4F);                      // left half block, white on red
    cell(3, 2, 0xDD, 0x9C);                      // blink bit: light red on blue, drawn steady

    card_test::ProgramRun run = draw(dump);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Picture p = decode(read_file(dir_ / "screen.png"));
    ASSERT_EQ(p.width, uint32_t(WIDTH));
    ASSERT_EQ(p.height, uint32_t(HEIGHT));
    EXPECT_EQ(p.depth, 8);
    EXPECT_EQ(p.colour_type, 3);
    ASSERT_EQ(p.palette, std::vector<uint32_t>(std::begin(CGA), std::end(CGA)));

    for (int row : {0, 2, 24})  // a blank cell is its background
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(p.pixel(8 * 40 + 3, row * 16 + y), row % 8) << "row " << row;
    for (int colour = 0; colour < 16; ++colour)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(p.pixel(colour * 8 + x, 16 + y), colour) << colour << " " << x << "," << y;
    const int top = 3 * 16;
    EXPECT_EQ(p.pixel(3, top + 2), 14);      // upper half: foreground above
    EXPECT_EQ(p.pixel(3, top + 13), 1);      // and background below
    EXPECT_EQ(p.pixel(8 + 1, top + 8), 15);  // left half: foreground left
    EXPECT_EQ(p.pixel(8 + 6, top + 8), 4);   // and background right
    EXPECT_EQ(p.pixel(16 + 1, top + 8), 12);
    EXPECT_EQ(p.pixel(16 + 6, top + 8), 1);
}

TEST_F(ScreenPng, RefusesADumpOfAnotherSize)
{
    for (size_t size : {size_t(0), size_t(3999), size_t(4001)}) {
        card_test::ProgramRun run = draw(std::string(size, ' '));
        EXPECT_EQ(run.exit_status, 1) << size;
        EXPECT_EQ(run.err_lines().size(), 1u) << run.err;
        EXPECT_NE(run.err.find("not the 4000 of a screen dump"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir_ / "screen.png"));
    }
}

}  // namespace
