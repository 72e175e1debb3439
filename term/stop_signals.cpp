// SPDX-License-Identifier: MIT
#include "stop_signals.h"

#include "ending_signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

// Blocks the chosen signals before opening the descriptor, so one that comes in between stays
// pending for take() to read instead of acting.
StopSignals::StopSignals(Which which, AtEnd at_end) : at_end_(at_end)
{
    sigemptyset(&set_);
    if (which == Which::ending)
        add_ending_signals(&set_);
    else
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&set_, s);
    sigprocmask(SIG_BLOCK, &set_, nullptr);
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        const int error = errno;
        // The destructor does not run when a constructor throws, so the mask is undone here.
        sigprocmask(SIG_UNBLOCK, &set_, nullptr);
        throw std::runtime_error(std::string("cannot take signals: ") + std::strerror(error));
    }
}

StopSignals::~StopSignals()
{
    close(fd_);
    if (at_end_ == AtEnd::unblock)
        sigprocmask(SIG_UNBLOCK, &set_, nullptr);
}

int StopSignals::take()
{
    signalfd_siginfo info{};
    // Once a signal is kept, later ones stay unread in the descriptor.
    if (received_ == 0 && read(fd_, &info, sizeof info) == sizeof info)
        received_ = static_cast<int>(info.ssi_signo);
    return received_;
}

bool StopSignals::wait(int timeout_ms)
{
    if (received_ == 0) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout and a failed poll both count as no signal.
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
    }
    return take() != 0;
}

void StopSignals::die_of_it()
{
    std::fflush(stdout);
    signal(received_, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &set_, nullptr);
    // Reading the descriptor consumed the signal, so it is raised anew.
    raise(received_);
    // Reached only if the signal did not end the process: SIGTERM (15) gives status 143.
    _exit(128 + received_);
}
