// SPDX-License-Identifier: MIT
// pxbsim's command line: any argument vector ends with status 0, 1 or 2, and
// a failure says so in one line. The input is NUL-separated: the value of
// PXB7342_CARD (empty: unset), then up to eight arguments.
#include "fuzz_check.h"
#include "private_shm.h"
#include "pxbsim_in_process.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t MAX_ARGUMENTS = 8;

// With putenv over one buffer: glibc's setenv keeps every value it was ever
// given, which a fuzzer's millions of values would pile up.
void set_card_variable(const std::string& value)
{
    static char entry[4200] = "PXB7342_CARD=";
    constexpr std::size_t NAME = sizeof "PXB7342_CARD=" - 1;
    if (value.empty() || value.size() >= sizeof entry - NAME) {
        ::unsetenv("PXB7342_CARD");
        return;
    }
    value.copy(entry + NAME, value.size());
    entry[NAME + value.size()] = '\0';
    ::putenv(entry);
}

std::string shown(const std::vector<std::string>& arguments)
{
    std::string text = "pxbsim";
    for (const std::string& a : arguments)
        text += " " + quoted(a);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    use_private_shm();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> chunks;
    for (std::size_t start = 0; chunks.size() <= MAX_ARGUMENTS;) {
        const std::size_t end = input.find('\0', start);
        chunks.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    const std::string card_variable = chunks.front();
    const std::vector<std::string> arguments(chunks.begin() + 1, chunks.end());
    // Following the log runs until interrupted, the panel takes the terminal
    // over, --vcd writes a file the input names: an input that may ask for
    // any of them is passed over.
    for (const std::string& a : arguments)
        if (a == "--follow" || a == "-f" || a == "panel" || a.starts_with("--vcd"))
            return -1;

    set_card_variable(card_variable);
    const ProgramRun run = run_pxbsim(arguments);
    clear_private_shm();

    const std::string what = shown(arguments) + " with PXB7342_CARD=" + quoted(card_variable);
    if (run.status != 0 && run.status != 1 && run.status != 2)
        invariant_failed(what + " exits with status " + std::to_string(run.status));
    if (run.status != 0)
        if (std::string problem = error_text_problem(run.err); !problem.empty())
            invariant_failed(what + ": its error " + problem + ": " + quoted(run.err.substr(0, 200)));
    return 0;
}
