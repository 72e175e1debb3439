// SPDX-License-Identifier: MIT
// The DOSBox side and the Linux side of the DOS comparisons: one program run
// with scripted keys on each, giving its final screen, cursor, exit status
// and port trace in the same form.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pxb::dos {

// The BIOS keyboard words of the keys the cases type.
namespace key {
inline constexpr uint16_t ESC = 0x011B, TAB = 0x0F09, ENTER = 0x1C0D, SPACE = 0x3920, F1 = 0x3B00,
                          F2 = 0x3C00, F3 = 0x3D00, HOME = 0x4700, UP = 0x4800, PGUP = 0x4900, LEFT = 0x4B00,
                          RIGHT = 0x4D00, END = 0x4F00, DOWN = 0x5000, PGDN = 0x5100, INS = 0x5200,
                          DEL = 0x5300;
// Keys the programs do not bind: F4-F12 (F11 and F12 only where the BIOS
// passes the extended keyboard's keys on), Backspace, Shift+Tab.
inline constexpr uint16_t F4 = 0x3E00, F5 = 0x3F00, F6 = 0x4000, F7 = 0x4100, F8 = 0x4200, F9 = 0x4300,
                          F10 = 0x4400, F11 = 0x8500, F12 = 0x8600, BACKSPACE = 0x0E08, SHIFT_TAB = 0x0F00;
// A printable character typed on the main keyboard ('0'-'9', 'a'-'z').
uint16_t character(char c);
// Alt or Ctrl with a letter ('a'-'z'); an unshifted punctuation key
// ("-=[];'`\\,./").
uint16_t alt(char letter);
uint16_t ctrl(char letter);
uint16_t punctuation(char c);
}  // namespace key

std::vector<uint16_t> repeated(uint16_t key, int count);
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b);

// Page 0 as video memory holds it (character, attribute, row-major) and the
// cursor of page 0.
struct FinalScreen {
    std::array<uint8_t, 4000> cells{};
    int cursor_row = 0;
    int cursor_column = 0;
    bool cursor_visible = false;
    bool cursor_known = false;  // the cursor was observed
};

// A port access trace in its compared form: "W 2C0 0F", "R 2CF FF". Each run
// of reads between two writes keeps the first read of each port and value
// only: how often a program polls depends on the speed of the machine.
using PortTrace = std::vector<std::string>;
struct PortAccessRecord {
    bool write;
    uint16_t port;
    uint8_t value;
};
// A record of this port is no access but a mark: the program asked for a
// key there. The trace leaves it out; with key_marks, the number of accesses
// before each mark.
inline constexpr uint16_t KEY_MARK = 0xFFFF;
PortTrace canonical_trace(const std::vector<PortAccessRecord>& accesses,
                          std::vector<size_t>* key_marks = nullptr);
PortTrace parse_trace_file(const std::string& text, std::vector<size_t>* key_marks = nullptr);

struct RunResult {
    bool finished = false;  // ran to the end within the time allowed
    std::string failure;    // why not, or what went wrong around it
    int exit_status = -1;
    FinalScreen screen;
    std::optional<PortTrace> trace;  // test builds only
    // DOS: standard output redirected to a file (capture_stdout); Linux:
    // everything the program wrote to its terminal.
    std::string output;
    // Page 0 (4000 bytes) each time the program asked for a key, the first
    // time since it last took one: DOS test build and LinuxOptions::key_screens.
    std::vector<std::string> key_screens;
    std::vector<size_t> key_marks;  // DOS test build: see canonical_trace
};

// 4000-byte screens one after another, as the hosts append them.
std::vector<std::string> split_screens(const std::string& bytes);

// ---- DOSBox ----

struct DosBox {
    std::string command;  // executable or launcher
    std::string name;     // for messages
};
// Debian's dosbox on PATH.
std::optional<DosBox> system_dosbox();
// The i386 build made by tests/dos/fetch-i386-dosbox.sh (its 80-bit x87):
// $PXB_DOSBOX_I386, or a launcher in one of the places the script is run for.
std::optional<DosBox> i386_dosbox();

enum class Build { normal, test };

// Runs NAME.COM of the DOS build (or its traced twin, test/traced/NAME.COM)
// in DOSBox after putting the keys ahead: into the BIOS keyboard buffer with KEYIN (15 at
// most, normal build) or through KEYS.BIN (test build). Then the exit
// status through an errorlevel ladder and the screen through SCRSAVE.
// With capture_stdout the program's standard output goes to a file instead
// of the screen; arguments are its command tail.
RunResult run_in_dosbox(const DosBox& dosbox, const std::string& program, Build build,
                        const std::vector<uint16_t>& keys, bool capture_stdout = false,
                        const std::string& arguments = "");

// Runs a .COM of the DOS build's tools (FMTCHECK) with standard output
// redirected to a file; its content.
std::optional<std::string> tool_output_in_dosbox(const DosBox& dosbox, const std::string& tool,
                                                 std::string* failure);

// ---- Linux ----

struct LinuxOptions {
    // Reading the cursor while the program still waits for the last key
    // (the Linux host shows the cursor again when it ends).
    bool cursor_before_last_key = false;
    // The program takes over the screen, so that the host leaves a screen
    // dump; without it only the terminal output is kept.
    bool takes_screen = true;
    std::vector<std::string> args = {};  // its command line
    // Every port reads what an empty bus gives (the card's `absent` fault)
    // instead of inputs reading 0xFF.
    bool empty_bus = false;
    // The screen at each ask for a key (RunResult::key_screens); each key
    // is typed only once the program asks for it.
    bool key_screens = false;
};

// Runs the Linux build of a program in a pseudo-terminal on a simulated card
// of its own whose inputs read 0xFF, as the unhandled ports of DOSBox do,
// typing the keys; the screen comes from PXB7342_SCREEN_DUMP.
RunResult run_on_linux(const std::string& program, const std::vector<uint16_t>& keys,
                       LinuxOptions options = {});

// ---- comparing ----

::testing::AssertionResult same_cells(const FinalScreen& dos, const FinalScreen& linux);
::testing::AssertionResult same_cursor(const FinalScreen& dos, const FinalScreen& linux);
::testing::AssertionResult same_trace(const PortTrace& dos, const PortTrace& linux);
std::string describe_screen(const FinalScreen& screen);

// The writes of a trace to one port, in order.
std::vector<uint8_t> writes_to(const PortTrace& trace, uint16_t port);

}  // namespace pxb::dos
