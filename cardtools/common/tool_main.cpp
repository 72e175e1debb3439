// SPDX-License-Identifier: MIT
#include "tool_main.h"

#include "card_selection.h"
#include "host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>

#include <unistd.h>

ChosenCard card_of_command_line(const std::optional<std::string>& card_option)
{
    try {
        ChosenCard chosen = choose_card(card_option);
        host_use_card(chosen.selection);
        return chosen;
    } catch (const std::invalid_argument& e) {
        throw UsageError{e.what()};
    }
}

namespace {

// What the whole run wrote to standard output is there: flushed without an
// error, and closed without one (a file system may report a lost write only
// at the close). Else one line and status 2, whatever the run gave.
int with_output_checked(const ToolHelp& help, int status)
{
    const int fd = fileno(stdout);
    const int copy = fd >= 0 ? ::dup(fd) : -1;
    errno = 0;
    bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int error = errno;
    if (copy >= 0 && ::close(copy) != 0 && written) {
        written = false;
        error = errno;
    }
    // A run that failed has said why in its own line already.
    if (written || status == 2)
        return written ? status : 2;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", help.program,
                 std::strerror(error != 0 ? error : EIO));
    return 2;
}

int checked_run(int argc, char** argv, const ToolHelp& help, int (*run)(int argc, char** argv))
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(help.usage, stdout);
            std::fputs(help.details, stdout);
            return 0;
        }
        if (arg == "--version") {
            print_kit_version(help.program);
            return 0;
        }
    }
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n%s", help.program, printable_value(e.message).c_str(),
                     help.usage_after_error ? help.usage : "");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", help.program, printable_value(e.what()).c_str());
        return 2;
    }
}

}  // namespace

int tool_main(int argc, char** argv, const ToolHelp& help, int (*run)(int argc, char** argv))
{
    return with_output_checked(help, checked_run(argc, argv, help, run));
}
