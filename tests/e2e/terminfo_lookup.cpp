// SPDX-License-Identifier: MIT
#include "terminfo_lookup.h"

#include <fcntl.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

// Loads the terminal's entry and copies the string before freeing it; an unknown terminal or
// capability gives nullopt.
std::optional<std::string> terminfo_string(const char* term, const char* capability)
{
    int null_fd = open("/dev/null", O_WRONLY);
    int err = 0;
    std::optional<std::string> value;
    if (setupterm(term, null_fd, &err) == OK) {
        const char* s = tigetstr(capability);
        // tigetstr returns -1 for a name that is no string capability.
        if (s != nullptr && s != reinterpret_cast<char*>(-1))
            value = s;
        del_curterm(cur_term);
    }
    close(null_fd);
    return value;
}
