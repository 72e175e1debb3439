// SPDX-License-Identifier: MIT
// A simulated card's segment holding any bytes: opening the card refuses it
// with a one-line error or accepts it, and then neither a program's port
// accesses nor pxbsim's show and log crash or read outside it; pxbsim reset
// makes a refused card anew.
//
// The input's first byte chooses how the rest becomes the segment file: odd,
// the rest is XORed over the start of a fresh card's segment (so no more
// than the first byte is a good card, whatever the layout, and the fuzzer
// reaches what lies past the checks); even, the rest is the whole file.
#include "fuzz_check.h"
#include "private_shm.h"
#include "pxbsim_in_process.h"
#include "sim_card.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view CARD = "fuzz";
constexpr std::size_t HEADER_SIZE = 16;  // magic, version, size, log capacity

std::string segment_path()
{
    return "/dev/shm" + sim::segment_name(CARD);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a card the kit makes itself holds.
const std::string& fresh_segment()
{
    static const std::string& bytes = *new std::string([] {
        sim::Card::open(CARD);
        std::string made = read_file(segment_path());
        clear_private_shm();
        if (made.size() < HEADER_SIZE)
            invariant_failed("a fresh card's segment has only " + std::to_string(made.size()) + " bytes");
        return made;
    }());
    return bytes;
}

void write_segment(const std::string& bytes)
{
    std::ofstream(segment_path(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void check_pxbsim(const std::vector<std::string>& arguments, bool opened)
{
    std::vector<std::string> full{"--card", std::string(CARD)};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const ProgramRun run = run_pxbsim(full);
    if (run.status != (opened ? 0 : 2))
        invariant_failed("pxbsim " + arguments.front() + " on a card that " +
                         (opened ? "opens" : "is refused") + " exits with " + std::to_string(run.status));
    if (!opened)
        if (std::string problem = error_text_problem(run.err); !problem.empty())
            invariant_failed("pxbsim's error on a refused card " + problem);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    use_private_shm();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return -1;
    const std::string& fresh = fresh_segment();
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file(rest);
    if (data[0] & 1) {
        file = fresh;
        for (std::size_t i = 0; i < rest.size() && i < file.size(); ++i)
            file[i] = char(file[i] ^ rest[i]);
    }
    // An empty file or one without a magic number yet is a card being made
    // by another process: the opener waits a second for it.
    const bool no_magic = file.size() >= 4 && file.compare(0, 4, std::string(4, '\0')) == 0;
    if (file.empty() || (file.size() == fresh.size() && no_magic))
        return -1;
    write_segment(file);

    bool opened = false;
    try {
        sim::Card card = sim::Card::open(CARD);
        opened = true;
        const std::string held = read_file(segment_path());
        if (held.size() != fresh.size() || held.compare(0, HEADER_SIZE, fresh, 0, HEADER_SIZE) != 0)
            invariant_failed("a segment unlike a fresh card's header or size is accepted");
    } catch (const sim::CardError& refused) {
        const std::string_view line = refused.what();
        if (line.empty() || line.find('\n') != std::string_view::npos)
            invariant_failed("refused with " + quoted(line));
    }

    check_pxbsim({"show", "--json"}, opened);
    check_pxbsim({"log", "-n", std::to_string(data[0])}, opened);
    if (opened) {
        // A program's accesses: every port of the card, and one beside it.
        sim::Card card = sim::Card::open(CARD);
        const uint16_t base = card.state().base;
        for (unsigned offset = 0; offset <= 16; ++offset) {
            const auto port = static_cast<uint16_t>(base + offset);
            card.write(port, card.read(port));
        }
        card.log_tail(data[0]);
    }
    // Made anew when it was refused. (A power cycle of one that opens may
    // wait for a writer the fuzzed bytes say is at work.)
    if (!opened) {
        check_pxbsim({"reset"}, true);
        check_pxbsim({"show"}, true);
    }
    clear_private_shm();
    return 0;
}
