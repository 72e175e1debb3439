// SPDX-License-Identifier: MIT
// Terminal input through ncurses and the host's key decoder: every word is
// one a PC keyboard gives; each Esc or Alt word has an ESC byte of its own
// in the input; known sequences give exactly their words, alone and ahead
// of any input.
//
// The input's first byte picks the terminal type, its second a known
// sequence; the rest is what the terminal sends.
#include "fuzz_check.h"
#include "pc_keyboard.h"
#include "terminal_key_words.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* TERMINALS[] = {"xterm-256color", "tmux-256color", "screen", "linux"};

struct Known {
    std::string_view bytes;
    std::vector<uint16_t> words;
    std::string_view on = {};  // the terminals it holds on (space-separated); none: all

    bool holds_on(std::string_view terminal) const
    {
        if (on.empty())
            return true;
        const std::string list = " " + std::string(on) + " ";
        return list.find(" " + std::string(terminal) + " ") != std::string::npos;
    }
};

// Where SS3 P-S are F1-F4; the Linux console sends them for NumLock and the
// keypad's / * -.
constexpr std::string_view NOT_LINUX = "xterm-256color tmux-256color screen";

// What the keys send, and the words of the same keys on a PC.
const std::vector<Known>& known_sequences()
{
    static const auto& known = *new std::vector<Known>{
        {"a", {0x1E61}},
        {"Z", {0x2C5A}},
        {"5", {0x0635}},
        {" ", {0x3920}},
        {"\r", {0x1C0D}},
        {"\t", {0x0F09}},
        {"\x7F", {0x0E08}},
        {"\x01", {0x1E01}},
        {"\x18", {0x2D18}},
        {"\033[A", {0x4800}},
        {"\033OA", {0x4800}},
        {"\033[B", {0x5000}},
        {"\033[C", {0x4D00}},
        {"\033[D", {0x4B00}},
        {"\033[H", {0x4700}},
        {"\033[F", {0x4F00}},
        {"\033[1~", {0x4700}},
        {"\033[4~", {0x4F00}},
        {"\033[2~", {0x5200}},
        {"\033[3~", {0x5300}},
        {"\033[5~", {0x4900}},
        {"\033[6~", {0x5100}},
        {"\033OP", {0x3B00}, NOT_LINUX},
        {"\033OS", {0x3E00}, NOT_LINUX},
        {"\033[15~", {0x3F00}},
        {"\033[21~", {0x4400}},
        {"\033[23~", {0x8500}},
        {"\033[24~", {0x8600}},
        {"\033[[A", {0x3B00}},
        {"\033[Z", {0x0F00}},
        {"\033a", {0x1E00}},
        {"\033m", {0x3200}},
        {"\0331", {0x7800}},
        {"\0330", {0x8100}},
        {"\033[1;2A", {0x4800}},
        // The keypad in application mode, as a PC's with NumLock on; the
        // classic keyboard service gives keypad / and Enter as 352F, 1C0D.
        {"\033Op", {0x5230}},
        {"\033Oq", {0x4F31}},
        {"\033Or", {0x5032}},
        {"\033Os", {0x5133}},
        {"\033Ot", {0x4B34}},
        {"\033Ou", {0x4C35}},
        {"\033Ov", {0x4D36}},
        {"\033Ow", {0x4737}},
        {"\033Ox", {0x4838}},
        {"\033Oy", {0x4939}},
        {"\033On", {0x532E}},
        {"\033OM", {0x1C0D}},
        {"\033Ok", {0x4E2B}, NOT_LINUX},
        {"\033Om", {0x4A2D}, NOT_LINUX},
        {"\033Oj", {0x372A}, NOT_LINUX},
        {"\033Oo", {0x352F}, NOT_LINUX},
        {"\033Ol", {0x4E2B}, "linux"},
        {"\033OS", {0x4A2D}, "linux"},
        {"\033OR", {0x372A}, "linux"},
        {"\033OQ", {0x352F}, "linux"},
        // Alt with punctuation: the classic service's word, or none.
        {"\033-", {0x8200}},
        {"\033=", {0x8300}},
        {"\033!", {0x7800}},
        {"\033,", {}},
        {"\033/", {}},
        // Sequences no key sends: read whole, and dropped.
        {"\033[99~", {}},
        {"\033[1;9Z", {}},
        {"\033Oz", {}},
        {"\033[?1;2c", {}},
    };
    return known;
}

// The first 64 words.
std::string shown(const std::vector<uint16_t>& words)
{
    std::string text = "{";
    for (std::size_t i = 0; i < words.size() && i < 64; ++i) {
        const uint16_t w = words[i];
        char hex[8];
        std::snprintf(hex, sizeof hex, " %04X", w);
        text += hex;
    }
    return text + (words.size() > 64 ? " ... }" : " }");
}

void check_words(const char* terminal, std::string_view bytes, const std::vector<uint16_t>& words)
{
    const auto escapes = std::count(bytes.begin(), bytes.end(), '\033');
    std::ptrdiff_t needing_escape = 0;
    for (uint16_t w : words) {
        const PcKey kind = pc_key(w);
        if (kind == PcKey::none)
            invariant_failed(std::string(terminal) + ": " + quoted(bytes) + " gives " + shown(words) +
                             ", and no PC key gives " + shown({w}));
        needing_escape += kind == PcKey::alt || kind == PcKey::escape;
    }
    if (needing_escape > escapes)
        invariant_failed(std::string(terminal) + ": " + quoted(bytes) + " gives " + shown(words) + ": " +
                         std::to_string(needing_escape) + " Esc or Alt words from " +
                         std::to_string(escapes) + " ESC bytes");
}

// Empty when k, then after, give k's words, then after's; else what they give.
std::string known_problem(const char* terminal, const Known& k, std::string_view after,
                          const std::vector<uint16_t>& after_words)
{
    std::vector<uint16_t> expected = k.words;
    expected.insert(expected.end(), after_words.begin(), after_words.end());
    const std::string bytes = std::string(k.bytes) + std::string(after);
    const std::vector<uint16_t> words = key_words_from_terminal(terminal, bytes);
    if (words == expected)
        return {};
    return std::string(terminal) + ": " + quoted(bytes) + " gives " + shown(words) + ", not " +
           shown(expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const Known lone_escape{"\033", {0x011B}};
    std::string problems;
    for (const char* terminal : TERMINALS) {
        for (const Known& k : known_sequences())
            if (std::string problem = !k.holds_on(terminal) ? "" : known_problem(terminal, k, {}, {});
                !problem.empty())
                problems += "\n  " + problem;
        if (std::string problem = known_problem(terminal, lone_escape, {}, {}); !problem.empty())
            problems += "\n  " + problem;
    }
    if (!problems.empty())
        invariant_failed("known sequences:" + problems);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Room for the known sequence ahead of the input.
    if (size < 2 || size > INPUT_LIMIT - 16)
        return -1;
    const char* terminal = TERMINALS[data[0] % std::size(TERMINALS)];
    const Known& known = known_sequences()[data[1] % known_sequences().size()];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    const std::vector<uint16_t> words = key_words_from_terminal(terminal, bytes);
    check_words(terminal, bytes, words);
    if (!known.holds_on(terminal))
        return 0;
    if (std::string problem = known_problem(terminal, known, bytes, words); !problem.empty())
        invariant_failed(problem);
    return 0;
}
