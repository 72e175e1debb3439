// SPDX-License-Identifier: MIT
// Keys typed in the terminal arrive at the seam as the words of the BIOS
// keyboard service, in order and complete, through each of its three
// services (read key, console status, unechoed read).
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_support.h"

namespace {

using namespace pxb::host_e2e;
using e2e::Key;

// The high byte of a word is the scan code and the low byte the character: Enter is scan code 1C
// with character 0D. Keys without a character, such as F1, have 0 there.
struct NamedKey {
    Key key;
    unsigned word;
};

// Esc first: alone, it must count after the short delay.
const NamedKey NAMED_KEYS[] = {
    {Key::Esc, 0x011B},       {Key::Tab, 0x0F09},   {Key::Enter, 0x1C0D}, {Key::Space, 0x3920},
    {Key::Backspace, 0x0E08}, {Key::F1, 0x3B00},    {Key::F2, 0x3C00},    {Key::F3, 0x3D00},
    {Key::F4, 0x3E00},        {Key::F5, 0x3F00},    {Key::F6, 0x4000},    {Key::F7, 0x4100},
    {Key::F8, 0x4200},        {Key::F9, 0x4300},    {Key::F10, 0x4400},   {Key::F11, 0x8500},
    {Key::F12, 0x8600},       {Key::Home, 0x4700},  {Key::Up, 0x4800},    {Key::PgUp, 0x4900},
    {Key::Left, 0x4B00},      {Key::Right, 0x4D00}, {Key::End, 0x4F00},   {Key::Down, 0x5000},
    {Key::PgDn, 0x5100},      {Key::Ins, 0x5200},   {Key::Del, 0x5300},
};

// Printable ASCII on a US keyboard: the keys in scan-code order, unshifted
// and shifted.
std::vector<std::pair<char, unsigned>> printable_words()
{
    // A stretch of keys whose scan codes follow one another. The two strings must line up, the
    // same position meaning the same key. A gap in the codes starts a new run: the third ends at
    // 29 hex and the fourth begins at 2B.
    struct Run {
        unsigned first_scan;
        const char* plain;
        const char* shifted;
    };
    static const Run runs[] = {
        {0x02, "1234567890-=", "!@#$%^&*()_+"},
        {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
        {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
        {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
        {0x39, " ", ""},
    };
    std::vector<std::pair<char, unsigned>> words;
    for (const Run& run : runs) {
        for (const char* keys : {run.plain, run.shifted}) {
            // The count starts afresh for each string, so both characters of a key share its code:
            // 'a' gives 1E61 and 'A' gives 1E41. Space has an empty shifted string and is listed
            // once.
            unsigned scan = run.first_scan;
            for (const char* c = keys; *c; ++c, ++scan)
                words.emplace_back(*c, (scan << 8) | static_cast<unsigned char>(*c));
        }
    }
    return words;
}

unsigned letter_scan(char letter)
{
    // Looks the letter up in the printable table, where either case leads to the same key. 0 means
    // that the character is not in the table, and no key there has that code.
    for (const auto& [c, word] : printable_words())
        if (c == letter)
            return word >> 8;
    return 0;
}

// The probe reading `count` keys into a log, ready for typing.
struct KeyProbe {
    // The probe ends by itself after the given number of keys, so the count must match what the
    // test expects to arrive. With a higher count it would wait on, and wait_exit would not see
    // status 0.
    explicit KeyProbe(int count, const char* mode = "keys")
        : log("keys"), term(probe_path(), probe({mode, std::to_string(count), log.path()}))
    {}
    ::testing::AssertionResult ready()
    {
        if (term.wait_for_text("ready"))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the probe did not start:\n"
                                             << term.screen().dump() << term.stderr_bytes();
    }

    // The log must be declared before the terminal: members are built in this order, and the
    // probe's arguments already need the log's path. They are destroyed in reverse, so the file
    // outlasts the Terminal that uses it.
    TempFile log;
    e2e::Terminal term;
};

std::vector<std::string> words_of(const std::vector<unsigned>& words)
{
    std::vector<std::string> out;
    for (unsigned w : words)
        out.push_back(hex_word(w));
    return out;
}

TEST(HostKeys, NamedKeysArriveAsTheirBiosWordsEscAloneIncluded)
{
    KeyProbe p(static_cast<int>(std::size(NAMED_KEYS)));
    ASSERT_TRUE(p.ready());
    std::vector<unsigned> expected;
    int n = 0;
    for (const NamedKey& k : NAMED_KEYS) {
        p.term.type(k.key);
        // Waiting for the count to rise after each key is what leaves Esc alone. Most of the other
        // keys start with the same byte, 1B, and sent straight after it they could be taken for
        // one sequence.
        expected.push_back(k.word);
        // One at a time: each key is read before the next is typed.
        ASSERT_TRUE(p.term.wait_for_text_at(0, 12, "n=" + std::to_string(++n)))
            << e2e::key_name(k.key) << " did not arrive\n"
            << p.term.screen().dump();
    }
    ASSERT_EQ(p.term.wait_exit(), e2e::ExitStatus::code(0)) << p.term.stderr_bytes();
    EXPECT_EQ(p.log.lines(), words_of(expected));
    EXPECT_TRUE(terminal_given_back(p.term));
}

TEST(HostKeys, PrintableAsciiArrivesWithUsScanCodes)
{
    auto table = printable_words();
    // The runs give 24, 24, 24 and 22 characters, and the space makes 95, all of printable ASCII.
    // A character dropped from the table would otherwise go unnoticed, since the typed text is
    // built from it too.
    ASSERT_EQ(table.size(), 95u);
    KeyProbe p(static_cast<int>(table.size()));
    ASSERT_TRUE(p.ready());
    std::string typed;
    std::vector<unsigned> expected;
    for (const auto& [c, word] : table) {
        typed += c;
        expected.push_back(word);
    }
    p.term.type_text(typed);
    ASSERT_EQ(p.term.wait_exit(), e2e::ExitStatus::code(0)) << p.term.screen().dump();
    EXPECT_EQ(p.log.lines(), words_of(expected));
}

TEST(HostKeys, CtrlLettersArriveWithTheLettersScanCode)
{
    // Not C (the way out), H, I, J, M (the same bytes as Backspace, Tab and
    // Enter), Z (suspends under job control); Q and S below.
    const std::string letters = "ABDEFGKLNOPRTUVWXY";
    KeyProbe p(static_cast<int>(letters.size()));
    ASSERT_TRUE(p.ready());
    std::vector<unsigned> expected;
    for (char letter : letters) {
        p.term.ctrl(letter);
        // Ctrl keeps the letter's scan code and replaces the character by the letter's place in
        // the alphabet: for 'A' that is 1E and 41 - 40 = 1, so 1E01. Adding 32 turns the capital
        // into its small letter.
        expected.push_back((letter_scan(static_cast<char>(letter + 32)) << 8) |
                           static_cast<unsigned>(letter - 0x40));
    }
    ASSERT_EQ(p.term.wait_exit(), e2e::ExitStatus::code(0)) << p.term.screen().dump();
    EXPECT_EQ(p.log.lines(), words_of(expected));
}

TEST(HostKeys, CtrlSAndCtrlQAreKeysNotFlowControl)
{
    // Were they flow control, Ctrl+S would also freeze the screen until a
    // Ctrl+Q.
    KeyProbe p(3);
    ASSERT_TRUE(p.ready());
    p.term.ctrl('S');
    p.term.type_text("a");
    p.term.ctrl('Q');
    ASSERT_EQ(p.term.wait_exit(), e2e::ExitStatus::code(0)) << p.term.screen().dump();
    EXPECT_EQ(p.log.lines(), (std::vector<std::string>{"1F13", "1E61", "1011"}));
    // The echoed words on row 1 prove the second half: had Ctrl+S stopped the output, the log
    // could be right and the screen still lack them.
    EXPECT_TRUE(e2e::region_is(p.term.screen(), 1, 0, "1F13 1E61 1011"));
}

TEST(HostKeys, AltLettersAndDigitsArriveAsTheirAltWords)
{
    // With Alt the character byte is 0. Letters keep their own scan codes, but the digits have a
    // separate row of codes, from 78 hex for 1 to 81 hex for 0, so that '5' gives 7C00 and not
    // 0600.
    const std::pair<char, unsigned> table[] = {
        {'a', 0x1E00}, {'q', 0x1000}, {'z', 0x2C00}, {'m', 0x3200},
        {'1', 0x7800}, {'5', 0x7C00}, {'9', 0x8000}, {'0', 0x8100},
    };
    KeyProbe p(static_cast<int>(std::size(table)));
    ASSERT_TRUE(p.ready());
    std::vector<unsigned> expected;
    for (const auto& [key, word] : table) {
        p.term.alt(key);
        expected.push_back(word);
    }
    ASSERT_EQ(p.term.wait_exit(), e2e::ExitStatus::code(0)) << p.term.screen().dump();
    EXPECT_EQ(p.log.lines(), words_of(expected));
}

TEST(HostKeys, InputThatNoPcKeyCanTypeIsDropped)
{
    // Only b and c count as keys. If a single byte of the other characters got through, it would
    // take one of the two places and the log would differ.
    KeyProbe p(2);
    ASSERT_TRUE(p.ready());
    p.term.type_text("\xC3\xA9");      // e acute
    p.term.type_text("\xE2\x82\xAC");  // euro sign
    p.term.type_text("b");
    // The literal is split because a hex escape takes in every hex digit that follows, and c is
    // one of them.
    p.term.type_text("\xCE\xB1"
                     "c");  // alpha, then c
    ASSERT_EQ(p.term.wait_exit(), e2e::ExitStatus::code(0)) << p.term.screen().dump();
    EXPECT_EQ(p.log.lines(), (std::vector<std::string>{"3062", "2E63"}));
}

TEST(HostKeys, KeysTypedAheadKeepTheirOrderAndNoneIsLost)
{
    // Esc is left out: in a burst its byte would run into the next key. The index below steps by 7
    // through ten entries, so each of them has its turn.
    const Key named[] = {Key::F1,  Key::Up,  Key::PgDn, Key::Enter, Key::Home,
                         Key::F12, Key::Del, Key::Tab,  Key::Left,  Key::Backspace};
    auto table = printable_words();
    constexpr int COUNT = 1000;
    KeyProbe p(COUNT);
    ASSERT_TRUE(p.ready());
    std::string burst;
    std::vector<unsigned> expected;
    for (int i = 0; i < COUNT; ++i) {
        // Every seventh key, beginning with the fourth, is a named one. Sequences of several bytes
        // thus fall between single characters all through the burst, and some may be cut in two by
        // the probe's reads.
        if (i % 7 == 3) {
            Key k = named[i % std::size(named)];
            // The bytes are asked for only now, after the probe is ready, because they depend on
            // the keypad mode it has set.
            burst += p.term.key_bytes(k);
            for (const NamedKey& nk : NAMED_KEYS)
                if (nk.key == k)
                    expected.push_back(nk.word);
        } else {
            const auto& [c, word] = table[i % table.size()];
            burst += c;
            expected.push_back(word);
        }
    }
    p.term.send_raw(burst);  // in one go, far faster than the program reads
    ASSERT_EQ(p.term.wait_exit(), e2e::ExitStatus::code(0)) << p.term.screen().dump();
    EXPECT_EQ(p.log.lines(), words_of(expected));
}

TEST(HostKeys, TheUnechoedReadGivesExtendedKeysAsZeroThenTheirScanCode)
{
    // Eight is the number of bytes, not of keys: a and Enter give one each, and F3, Up and Del two
    // each, a 00 and then the scan code.
    KeyProbe p(8, "chars");
    ASSERT_TRUE(p.ready());
    p.term.type_text("a");
    p.term.type({Key::F3, Key::Up, Key::Enter, Key::Del});
    ASSERT_EQ(p.term.wait_exit(), e2e::ExitStatus::code(0)) << p.term.screen().dump();
    EXPECT_EQ(p.log.lines(), (std::vector<std::string>{"61", "00", "3D", "00", "48", "0D", "00", "53"}));
}

TEST(HostKeys, TheLiveLoopSeesKeysAndItsScreenFollows)
{
    TempFile log("live");
    e2e::Terminal term(probe_path(), probe({"live", log.path()}));
    ASSERT_TRUE(term.wait_for_text_at(0, 0, "live ready")) << term.screen().dump();
    // The loop redraws its pass counter with no key typed: the terminal
    // follows while the program runs.
    std::string first = term.screen().text(24, 0, 8);
    ASSERT_TRUE(term.wait_for([&](const e2e::Screen& s) { return s.text(24, 0, 8) != first; }))
        << term.screen().dump();
    term.type_text("a");
    term.type(Key::F1);
    ASSERT_TRUE(term.wait_for_text_at(0, 12, "n=2")) << term.screen().dump();
    // The counter is read again after the keys, to show that handling them has not stopped the
    // loop from redrawing. Esc then ends the loop and is itself logged as the last key.
    std::string later = term.screen().text(24, 0, 8);
    ASSERT_TRUE(term.wait_for([&](const e2e::Screen& s) { return s.text(24, 0, 8) != later; }));
    term.type(Key::Esc);
    ASSERT_EQ(term.wait_exit(), e2e::ExitStatus::code(0)) << term.screen().dump();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1E61", "3B00", "011B"}));
    EXPECT_TRUE(e2e::region_is(term.screen(), 1, 0, "1E61 3B00 011B"));
    EXPECT_TRUE(terminal_given_back(term));
}

}  // namespace
