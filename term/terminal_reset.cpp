// SPDX-License-Identifier: MIT
#include "terminal_reset.h"

#include <curses.h>
#include <term.h>

#include <cstring>

namespace {

std::string* capture = nullptr;

int capture_char(int c)
{
    capture->push_back(char(c));
    return c;
}

bool present(const char* cap)
{
    return cap != nullptr && cap != reinterpret_cast<const char*>(-1);
}

// How ncurses turns an xterm's mouse reporting on and off: the entry's XM,
// else the SGR form when the entry's mouse key is its report, else the
// plain one; %p1 is 1 for on.
std::string mouse_off()
{
    if (const char* xm = tigetstr("XM"); present(xm))
        return tiparm(xm, 0);
    if (present(key_mouse) && std::strncmp(key_mouse, "\033[<", 3) == 0)
        return "\033[?1006;1000l";
    return "\033[?1000l";
}

}  // namespace

void append_capability(std::string& out, const char* capability)
{
    if (!present(capability))
        return;
    capture = &out;
    tputs(capability, 1, capture_char);
    capture = nullptr;
}

std::string terminal_reset_bytes(bool mouse_reporting)
{
    std::string bytes;
    if (mouse_reporting)
        bytes += mouse_off();
    append_capability(bytes, exit_ca_mode);
    append_capability(bytes, exit_attribute_mode);
    append_capability(bytes, orig_pair);
    append_capability(bytes, cursor_normal);
    append_capability(bytes, keypad_local);
    return bytes;
}
