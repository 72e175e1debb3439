// SPDX-License-Identifier: MIT
// The PC under Linux started (one chain of steps at the first call into
// platform/pc.h) and stopped.
#include "pc_state.h"

#include "host.h"
#include "pc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Made at the first call into pc.h; destroyed after the exit handler ran.
constinit std::optional<Pc> the_pc;

// A backend given before the start: the card is then never opened.
constinit PortBackend given_backend{};
// A flag of its own, since given_backend starts out zeroed and holds no mark of having been set.
// Once true it stays so.
constinit bool backend_given = false;

// A card chosen by the program before the start, else PXB7342_CARD's.
std::optional<CardSelection>& given_card()
{
    // Built on first use, so a static initialiser in another source file can already choose a
    // card.
    static std::optional<CardSelection> card;
    return card;
}

void write_screen_dump(const VideoModel& video)
{
    const char* path = std::getenv("PXB7342_SCREEN_DUMP");
    if (path == nullptr || *path == '\0')
        return;
    const auto bytes = video.video_memory();
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    // Kept before close, which may overwrite errno.
    const int error = errno;
    if (fd >= 0)
        close(fd);
    if (!written)
        std::fprintf(stderr, "%s: cannot write the screen dump %s: %s\n", program_invocation_short_name, path,
                     std::strerror(error));
}

void at_program_end()
{
    // The last frame has to go out before stop: once the terminal is released, show returns
    // without drawing. The dump comes after, so its error line is printed on the terminal already
    // given back.
    Pc& p = *the_pc;
    if (p.terminal)
        p.terminal->show();
    p.stop();
    write_screen_dump(p.video);
}

[[noreturn]] void port_layer_fatal(const char* line)
{
    host_fatal("%s", line);
}

void stop_pc()
{
    if (the_pc)
        the_pc->stop();
}

// ---- the steps of the start, each giving one line when it fails ----

std::string put_card_on_bus(Pc& p)
{
    // With a given backend p.card is left as it was, and port_layer_fatal is not registered.
    if (backend_given) {
        p.ports = given_backend;
        return {};
    }
    try {
        const CardSelection selection = given_card() ? *given_card() : card_selection_from_environment();
        p.ports = open_card_backend(selection);
        p.card = card_in_words(selection);
    } catch (const std::exception& e) {
        return e.what();
    }
    set_port_fatal(port_layer_fatal);
    return {};
}

std::string register_exit_hook(Pc&)
{
    if (std::atexit(at_program_end) != 0)
        return "cannot register the exit handler";
    return {};
}

std::string install_signal_guard(Pc& p)
{
    // Needs put_card_on_bus to have filled p.ports, and is set before the handlers that are given
    // p.restore go in.
    p.restore.claim_fault = p.ports.claim_fault;
    return install_crash_handlers(p.restore);
}

void start_up()
{
    // The record exists before the first step runs, so a call to pc() from inside a step finds it
    // instead of starting again.
    Pc& p = the_pc.emplace();
    host_set_stop(stop_pc);
    for (std::string (*step)(Pc&) : {put_card_on_bus, register_exit_hook, install_signal_guard})
        if (const std::string error = step(p); !error.empty())
            host_fatal("%s", error.c_str());
}

}  // namespace

Pc& pc()
{
    if (!the_pc) [[unlikely]]
        start_up();
    return *the_pc;
}

void host_open_card()
{
    pc();
}

bool host_card_made()
{
    return pc().ports.card_made;
}

void host_at_a_fatal_signal(void (*last_step)())
{
    set_last_step_at_a_signal(last_step);
}

Pc* pc_if_started()
{
    return the_pc ? &*the_pc : nullptr;
}

Pc::~Pc()
{
    // The terminal refers to video and restore, so it is destroyed here while both members still
    // exist.
    stop();
    terminal.reset();
}

void Pc::stop()
{
    // A second release returns at once, so the stop hook, the exit handler and the destructor may
    // each come through here.
    if (terminal)
        terminal->release();
    remove_crash_handlers(restore);
}

Terminal& Pc::screen()
{
    if (!terminal) [[unlikely]] {
        terminal.emplace(video, restore);
        // A refused terminal still counts as released, so the reset below writes nothing to it.
        if (const std::string error = terminal->take_over(card); !error.empty()) {
            terminal.reset();
            host_fatal("%s", error.c_str());
        }
        terminal->wait_until_big_enough(keys.typed);
    }
    return *terminal;
}

void host_use_card(const CardSelection& selection)
{
    // Read once, by put_card_on_bus: a choice made after the start, or alongside a given backend,
    // has no effect.
    given_card() = selection;
}

PortBackend host_use_port_backend(PortBackend backend)
{
    if (Pc* p = pc_if_started()) {
        const PortBackend previous = p->ports;
        p->ports = backend;
        // The fault hook must follow the backend on the bus, since install_signal_guard copied the
        // old one.
        p->restore.claim_fault = backend.claim_fault;
        return previous;
    }
    // Before the start, a first call returns the empty backend and a second call returns the first
    // one's.
    const PortBackend previous = backend_given ? given_backend : empty_port_backend();
    given_backend = backend;
    backend_given = true;
    return previous;
}
