// SPDX-License-Identifier: MIT
#include "tool_main.h"

#include "card_option.h"

#include <cstdio>
#include <exception>
#include <string_view>

// Wraps a tool's run function. A first pass over all the arguments answers help and version
// requests; without one, run is called and its status handed on. UsageError has its own catch
// because it does not derive from std::exception and the second one would miss it.
int tool_main(int argc, char** argv, const ToolHelp& help, int (*run)(int argc, char** argv))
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
        std::fprintf(stderr, "%s: %s\n%s", help.program, e.message.c_str(), help.usage_after_error ? help.usage : "");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", help.program, e.what());
        return 2;
    }
}
