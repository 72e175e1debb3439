// SPDX-License-Identifier: MIT
#include "three_pcs.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "qemu_pc.h"
#include "walk.h"

namespace pxb::walks {

namespace {

// Runs one key walk on Linux, in DOSBox or on SeaBIOS and compares two such runs. Each runner
// turns its result into a PcRun, where key_screens and key_places run in parallel: entry i holds
// the screen at ask i and the index in the walk of the key asked for. same_run matches the asks by
// that index, so a run that was given fewer keys can still be compared. It stops at the first
// difference, looking at completion, asks, exit status, final screen, cursor and port trace in
// that order.
std::vector<size_t> first_places(size_t count)
{
    std::vector<size_t> places(count);
    for (size_t i = 0; i < count; ++i)
        places[i] = i;
    return places;
}

PcRun from_dos_run(const char* pc, const dos::RunResult& run)
{
    PcRun result;
    result.pc = pc;
    result.finished = run.finished;
    result.failure = run.failure;
    result.exit_status = run.exit_status;
    result.screen = run.screen;
    if (run.trace)
        result.trace = *run.trace;
    result.key_screens = run.key_screens;
    // Takes ask i to be for key i of the keys the run was given; run_dosbox replaces these numbers
    // because it may leave keys out.
    result.key_places = first_places(run.key_screens.size());
    result.key_marks = run.key_marks;
    return result;
}

// A cell is two bytes, the character and then its attribute: cell 81 is bytes 162 and 163. The
// casts to unsigned char keep bytes from 0x80 up from turning negative where char is signed and
// printing as eight hex digits.
std::string cell_text(const std::string& screen, int cell)
{
    unsigned char c = static_cast<unsigned char>(screen[2 * cell]);
    unsigned char a = static_cast<unsigned char>(screen[2 * cell + 1]);
    char text[40];
    if (c >= 32 && c < 127)
        std::snprintf(text, sizeof text, "'%c' (0x%02X) attribute 0x%02X", c, c, a);
    else
        std::snprintf(text, sizeof text, "0x%02X attribute 0x%02X", c, a);
    return text;
}

// The first cell where two screens differ, or -1.
int first_difference(const std::string& a, const std::string& b)
{
    // 2000 cells are 25 rows of 80, so both strings must hold at least 4000 bytes. The same letter
    // with another attribute counts as a difference.
    for (int cell = 0; cell < 2000; ++cell) {
        if (a[2 * cell] != b[2 * cell] || a[2 * cell + 1] != b[2 * cell + 1])
            return cell;
    }
    return -1;
}

std::string as_text(const dos::FinalScreen& screen)
{
    return std::string(reinterpret_cast<const char*>(screen.cells.data()), screen.cells.size());
}

std::string rows_of(const std::string& screen)
{
    dos::FinalScreen s;
    std::copy(screen.begin(), screen.end(), s.cells.begin());
    std::string text = dos::describe_screen(s);
    // A screen kept as a string has no cursor, so the text from the last "cursor" on would only
    // describe the default in s. If the word is not found, substr keeps the whole text.
    return text.substr(0, text.rfind("cursor"));
}

// The key the program was at when it made access `at` of its trace, from
// the marks of its asks.
std::string while_at(const PcRun& run, size_t at, const std::vector<uint16_t>& keys)
{
    // Counts the asks made up to access `at`; the marks must be in rising order. With marks 0, 4
    // and 9, access 5 gives asks = 2, so it belongs to the second key.
    size_t asks = 0;
    while (asks < run.key_marks.size() && run.key_marks[asks] <= at)
        ++asks;
    if (run.key_marks.empty())
        return "(no marks of the asks)";
    if (asks == 0)
        return "before the first key";
    // The latest ask has index asks - 1, and key_places turns that into a place in the whole walk.
    // Places count from 0 and are printed from 1.
    size_t place = asks - 1 < run.key_places.size() ? run.key_places[asks - 1] : asks - 1;
    return "after key " + std::to_string(place + 1) + " of " + std::to_string(keys.size()) + " (" +
           (place < keys.size() ? key_name(keys[place]) : "?") + ")";
}

}  // namespace

PcRun run_linux(const std::string& program, const std::vector<uint16_t>& keys)
{
    return from_dos_run("Linux", dos::run_on_linux(program, keys, {.empty_bus = true, .key_screens = true}));
}

PcRun run_dosbox(const dos::DosBox& dosbox, const std::string& program, const std::vector<uint16_t>& keys)
{
    // kept is what DOSBox is given, and places holds the index each kept key has in keys. For
    // Space, F11, Esc, kept is Space, Esc and places is 0, 2, so the screen at the second ask is
    // filed under 2, as on the other PCs.
    std::vector<uint16_t> kept;
    std::vector<size_t> places;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!dosbox_drops(keys[i])) {
            kept.push_back(keys[i]);
            places.push_back(i);
        }
    }
    PcRun run = from_dos_run("DOSBox", dos::run_in_dosbox(dosbox, program, dos::Build::test, kept));
    if (run.key_screens.size() > places.size())
        run.failure += "; more asks for a key than keys";
    // The bound on places keeps the loop inside it when the program asked more often than it had
    // keys.
    for (size_t i = 0; i < run.key_places.size() && i < places.size(); ++i)
        run.key_places[i] = places[i];
    return run;
}

PcRun run_seabios(const std::string& qemu, const std::string& program, const std::vector<uint16_t>& keys)
{
    seabios::PcRun pc =
        seabios::run_on_pc(qemu, std::string(PXB_SEABIOS_IMAGE_DIR) + "/" + program + ".img", keys, true);
    PcRun run;
    run.pc = "SeaBIOS";
    run.finished = pc.finished;
    run.failure = pc.failure;
    run.exit_status = pc.exit_status;
    run.screen = pc.screen;
    run.trace = pc.trace;
    run.key_screens = pc.key_screens;
    // No key is left out here, so ask i is for key i of the walk.
    run.key_places = first_places(pc.key_screens.size());
    run.key_marks = pc.key_marks;
    return run;
}

// The installed dosbox is checked first, so it is needed even when the i386 build exists. After
// that the i386 build is preferred, and pxbutil alone does not fall back to the installed one.
// *why_not is written only when nothing is returned.
std::optional<dos::DosBox> dosbox_for(const std::string& program, std::string* why_not)
{
    if (!dos::system_dosbox()) {
        *why_not = "dosbox is not installed (apt-get install dosbox)";
        return std::nullopt;
    }
    if (std::optional<dos::DosBox> i386 = dos::i386_dosbox())
        return i386;
    if (program == "pxbutil") {
        *why_not = "no i386 dosbox with the 80-bit x87 (tests/dos/fetch-i386-dosbox.sh makes one)";
        return std::nullopt;
    }
    return dos::system_dosbox();
}

::testing::AssertionResult same_run(const PcRun& a, const PcRun& b, uint64_t seed,
                                    const std::vector<uint16_t>& keys)
{
    std::ostringstream out;
    out << a.pc << " and " << b.pc << ", seed " << seed << ": ";
    auto failure = [&]() { return ::testing::AssertionFailure() << out.str(); };
    // Comes first, since a run cut short would otherwise be reported as a difference in screens or
    // accesses.
    if (!a.finished || !b.finished)
        return failure() << "a run did not finish: " << a.pc << ": " << a.failure << " " << b.pc << ": "
                         << b.failure;

    // The screens of the asks, over the keys both runs were given.
    std::map<size_t, const std::string*> a_screens;
    // The map holds pointers into a.key_screens, which stays unchanged during the call, so no
    // screen is copied.
    for (size_t i = 0; i < a.key_screens.size(); ++i)
        a_screens[a.key_places[i]] = &a.key_screens[i];
    size_t b_asks_shared = 0;
    std::map<size_t, bool> b_places;
    for (size_t i = 0; i < b.key_screens.size(); ++i) {
        size_t place = b.key_places[i];
        b_places[place] = true;
        auto found = a_screens.find(place);
        // An ask that only b had is left to the loops below, which check whether a was given that
        // key at all.
        if (found == a_screens.end())
            continue;
        ++b_asks_shared;
        int cell = first_difference(*found->second, b.key_screens[i]);
        // Cell 0 is a real difference and -1 means none, hence >= 0. The message splits the number
        // into row and column: cell 165 is (2, 5).
        if (cell >= 0)
            return failure() << "the screens differ as the program asks for key " << place + 1 << " of "
                             << keys.size() << " (" << key_name(keys[place]) << "), first at cell ("
                             << cell / 80 << ", " << cell % 80 << "): " << a.pc << " "
                             << cell_text(*found->second, cell) << ", " << b.pc << " "
                             << cell_text(b.key_screens[i], cell) << "\n"
                             << a.pc << ":\n"
                             << rows_of(*found->second) << b.pc << ":\n"
                             << rows_of(b.key_screens[i]);
    }
    // Asks that only one of them had, for a key both were given.
    for (const auto& [place, screen] : a_screens) {
        // A missing ask counts only if that PC was given the key. Where place 1 is F11, DOSBox has
        // no ask and none is expected; where it is Space, the missing ask is a failure. The test
        // goes by the name in pc, so it must match the one run_dosbox sets.
        bool b_had_key = b.pc != "DOSBox" || !dosbox_drops(keys[place]);
        if (b_had_key && !b_places.contains(place))
            return failure() << a.pc << " asked for key " << place + 1 << " (" << key_name(keys[place])
                             << "), " << b.pc << " ended before (" << b.key_screens.size() << " asks)";
    }
    // The other direction: the loop above sees only the places a has, so it cannot find an ask
    // that b alone made.
    for (const auto& [place, _] : b_places) {
        bool a_had_key = a.pc != "DOSBox" || !dosbox_drops(keys[place]);
        if (a_had_key && !a_screens.contains(place))
            return failure() << b.pc << " asked for key " << place + 1 << " (" << key_name(keys[place])
                             << "), " << a.pc << " ended before (" << a.key_screens.size() << " asks)";
    }
    if (a.exit_status != b.exit_status)
        return failure() << "exit status " << a.pc << " " << a.exit_status << ", " << b.pc << " "
                         << b.exit_status;
    std::string a_final = as_text(a.screen), b_final = as_text(b.screen);
    if (int cell = first_difference(a_final, b_final); cell >= 0)
        return failure() << "the final screens differ, first at cell (" << cell / 80 << ", " << cell % 80
                         << "): " << a.pc << " " << cell_text(a_final, cell) << ", " << b.pc << " "
                         << cell_text(b_final, cell) << "\n"
                         << a.pc << ":\n"
                         << rows_of(a_final) << b.pc << ":\n"
                         << rows_of(b_final);
    // as_text carries only the cells, so the cursor needs a comparison of its own.
    if (::testing::AssertionResult cursor = dos::same_cursor(a.screen, b.screen); !cursor)
        return failure() << "at the end: " << cursor.message();
    if (a.trace != b.trace) {
        size_t first = 0;
        // Ends at the shorter trace at the latest. If one trace is the beginning of the other,
        // first is the shorter one's length and the message shows "(no more)" for it.
        while (first < a.trace.size() && first < b.trace.size() && a.trace[first] == b.trace[first])
            ++first;
        size_t writes_before = 0;
        // Entries that begin with 'W' are the writes. Counting them in a is enough, because both
        // traces are equal before first.
        for (size_t i = 0; i < first; ++i)
            writes_before += a.trace[i][0] == 'W';
        // If a has no marks, those of b serve as well: the accesses before first are the same in
        // both, so the index means the same place.
        return failure() << "the port accesses differ " << while_at(a.key_marks.empty() ? b : a, first, keys)
                         << ", from access " << first + 1 << " on (after " << writes_before
                         << " writes in the same order): " << a.pc << " "
                         << (first < a.trace.size() ? a.trace[first] : "(no more)") << ", " << b.pc << " "
                         << (first < b.trace.size() ? b.trace[first] : "(no more)") << "; " << a.trace.size()
                         << " and " << b.trace.size() << " accesses";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pxb::walks
