// SPDX-License-Identifier: MIT
#include "signal_guard.h"

#include "ending_signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#if defined(PXB_SANITIZERS) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define PXB_SANITIZER_DEATH_CALLBACK 1
#endif

namespace {

CrashRestore* active = nullptr;

// Faults the CPU raises again when the instruction is retried: returning
// from the handler hands them, with their real context, to the previous one.
constexpr int retried_faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Run once by the first signal that ends the program (crash_path.h).
void (*volatile last_step)() = nullptr;
volatile sig_atomic_t last_step_taken = 0;

bool one_of(int signal_number, const auto& list)
{
    for (int s : list)
        if (s == signal_number)
            return true;
    return false;
}

// Raised by the CPU for this instruction, not sent by kill() or raise().
bool raised_by_the_cpu(int signal_number, const siginfo_t* info)
{
    return info != nullptr && info->si_code > 0 && one_of(signal_number, retried_faults);
}

void on_signal(int signal_number, siginfo_t* info, void*)
{
    const int saved_errno = errno;
    CrashRestore* restore = active;
    const bool fault = raised_by_the_cpu(signal_number, info);
    if (signal_number == SIGBUS && fault && restore && restore->claim_fault &&
        restore->claim_fault(info->si_addr)) {
        errno = saved_errno;
        return;
    }
    if (last_step && !last_step_taken) {
        last_step_taken = 1;
        last_step();
    }
    if (restore) {
        restore_terminal_at_once(*restore);
        sigaction(signal_number, &restore->previous[signal_number], nullptr);
    } else {
        signal(signal_number, SIG_DFL);
    }
    // Delivered as soon as this handler returns and the signal is unblocked.
    if (!fault)
        raise(signal_number);
    errno = saved_errno;
}

std::string failure(const char* what, int signal_number)
{
    char line[160];
    std::snprintf(line, sizeof line, "cannot %s signal %d: %s", what, signal_number, std::strerror(errno));
    return line;
}

std::string install(CrashRestore& restore, int signal_number, bool always)
{
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0)
        return failure("read the action of", signal_number);
    const bool is_default = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
    if (!always && !is_default)
        return {};
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    restore.previous[signal_number] = previous;
    if (sigaction(signal_number, &action, nullptr) != 0)
        return failure("handle", signal_number);
    restore.handled[signal_number] = true;
    return {};
}

#ifdef PXB_SANITIZER_DEATH_CALLBACK
// A sanitizer ends the program with _exit after its report: no exit
// handler, no signal.
extern "C" void on_sanitizer_death()
{
    if (active)
        restore_terminal_at_once(*active);
}
#endif

}  // namespace

// The sanitizers' runtime (a shared library) finds its hooks among the
// program's exported symbols: they must stay visible.
#define PXB_SANITIZER_HOOK extern "C" __attribute__((visibility("default")))

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer calls this before it writes a report: the report then
// lands on a terminal in its usual modes.
PXB_SANITIZER_HOOK void __asan_on_error()
{
    if (active)
        restore_terminal_at_once(*active);
}
#endif

#ifdef PXB_SANITIZERS
// UndefinedBehaviorSanitizer calls this for each report; the build makes
// every report end the program.
PXB_SANITIZER_HOOK void __ubsan_on_report()
{
    if (active)
        restore_terminal_at_once(*active);
}
#endif

std::string install_crash_handlers(CrashRestore& restore)
{
    // A stack overflow still finds a stack for the handler. Without one the
    // handler runs on the thread's stack, as for any other signal.
    static char alternate_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) &&
        sigaltstack(&stack, nullptr) != 0)
        return std::string("cannot set up the signal stack: ") + std::strerror(errno);

    active = &restore;
#ifdef PXB_SANITIZER_DEATH_CALLBACK
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
    std::string error;
    for (int signal_number : CRASH_SIGNALS)
        if (error.empty())
            error = install(restore, signal_number, true);
    for (int signal_number : ENDING_SIGNALS)
        if (error.empty())
            error = install(restore, signal_number, false);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        if (error.empty())
            error = install(restore, signal_number, false);
    if (!error.empty())
        remove_crash_handlers(restore);
    return error;
}

void set_last_step_at_a_signal(void (*step)())
{
    last_step = step;
}

void remove_crash_handlers(CrashRestore& restore)
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (restore.handled[signal_number]) {
            sigaction(signal_number, &restore.previous[signal_number], nullptr);
            restore.handled[signal_number] = false;
        }
    if (active == &restore)
        active = nullptr;
}

void write_all_to_stdout(const char* bytes, size_t length)
{
    for (size_t done = 0; done < length;) {
        const ssize_t n = write(STDOUT_FILENO, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void restore_terminal_at_once(CrashRestore& restore)
{
    if (!restore.taken_over)
        return;
    restore.taken_over = 0;
    write_all_to_stdout(restore.bytes, restore.length);
    if (restore.modes_saved)
        while (tcsetattr(STDOUT_FILENO, TCSANOW, &restore.saved_modes) != 0 && errno == EINTR) {
        }
}

void arm_terminal_restore(CrashRestore& restore, const termios* modes, const std::string& bytes)
{
    restore.modes_saved = modes != nullptr;
    if (modes)
        restore.saved_modes = *modes;
    restore.length = std::min(bytes.size(), sizeof restore.bytes);
    std::memcpy(restore.bytes, bytes.data(), restore.length);
    restore.taken_over = 1;
}

void disarm_terminal_restore(CrashRestore& restore)
{
    restore.taken_over = 0;
}

void end_by_signal(int signal_number)
{
    if (active)
        restore_terminal_at_once(*active);
    signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}
