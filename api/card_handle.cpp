// SPDX-License-Identifier: MIT
#include "card_handle.h"

#include "pxb7342/card.h"

#include "bus_error.h"
#include "card_bases.h"
#include "card_facts.h"
#include "card_selection.h"
#include "dev_node.h"
#include "hw_ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <climits>
#include <ctime>

#include <dirent.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PXB_HAS_IO_PORTS 1
#endif

namespace card_api {

namespace {

// The real card's bases (a multiple of 0x10 from 0x200) whose ports this
// thread holds: ioperm() grants them per thread.
thread_local uint32_t ports_of_this_thread = 0;

uint32_t base_bit(uint16_t base)
{
    return uint32_t{1} << ((base - card_facts::LOWEST_BASE) / card_facts::PORT_COUNT);
}

CardSelection parse_name(const OpenRequest& request)
{
    if (request.selection)
        return *request.selection;
    if (!request.name)
        return card_selection_from_environment();
    try {
        return parse_card_selection(*request.name, CardSource::caller);
    } catch (const std::invalid_argument& e) {
        throw Failure(PXB7342_BAD_CARD_NAME, e.what());
    }
}

unsigned privileges_held(bool ports)
{
    uid_t real = 0, effective = 0, saved = 0;
    unsigned held = ports ? unsigned{PXB7342_PRIV_PORTS} : 0u;
    if (::getresuid(&real, &effective, &saved) != 0 || real == 0 || effective == 0 || saved == 0)
        held |= PXB7342_PRIV_ROOT;
    if (holds_capabilities())
        held |= PXB7342_PRIV_CAPABILITIES;
    return held;
}

// Linux keeps capabilities per thread: privileges are given up for the
// whole process only while it has one thread.
void refuse_unless_single_threaded(const std::string& origin)
{
    std::size_t threads = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.')
                ++threads;
        ::closedir(tasks);
    }
    if (threads != 1)
        throw Failure(PXB7342_PRIVILEGE_ERROR,
                      origin + ": privileges can be given up only while the process has one thread (a thread "
                               "keeps its own capabilities): open the card before starting threads");
}

void give_up(bool holding_ports)
{
    try {
        give_up_privileges(holding_ports);
    } catch (const std::exception& e) {
        throw Failure(PXB7342_PRIVILEGE_ERROR, e.what());
    }
}

}  // namespace

CardHandle* CardHandle::open(const OpenRequest& request)
{
    CardSelection selection;
    try {
        selection = parse_name(request);
    } catch (const std::invalid_argument& e) {
        throw Failure(PXB7342_BAD_CARD_NAME, e.what());
    }
    std::unique_ptr<CardHandle> handle(new CardHandle);
    handle->name_ = card_label(selection);
    handle->origin_ = card_origin(selection);
    // One case per kind of card a name can select (a new kind is a new case).
    switch (selection.kind) {
    case CardSelection::Kind::hw:
        handle->open_real_card(selection, request);
        break;
    case CardSelection::Kind::dev:
        handle->open_driver_card(selection.dev_card, request);
        break;
    case CardSelection::Kind::sim:
        handle->open_simulated_card(selection.sim_card, request);
        break;
    }
    return handle.release();
}

void CardHandle::open_real_card(const CardSelection& selection, const OpenRequest& request)
{
    const uint16_t base = selection.hw_base;
    base_ = base;
    if (request.drop_privileges)
        refuse_unless_single_threaded(origin_);
    // A privileged program takes only the bases root lists: a refused base
    // is never claimed.
    try {
        check_card_base(base);
    } catch (const std::runtime_error& e) {
        throw Failure(PXB7342_NO_PERMISSION, origin_ + ": " + e.what());
    }
#ifdef PXB_HAS_IO_PORTS
    // Ports the driver holds are its own.
    if (auto card = driver_card_at(base))
        throw Failure(PXB7342_NO_PERMISSION, driver_holds_ports_message(selection, *card));
    if (::ioperm(base, card_facts::PORT_COUNT, 1) != 0)
        throw Failure(PXB7342_NO_PERMISSION, ioperm_failure_message(origin_, base, errno));
    ports_of_this_thread |= base_bit(base);
    if (request.drop_privileges) {
        // Every thread the process will have starts after this one holds
        // the ports, and so holds them too.
        ports_inherited_ = true;
        try {
            give_up(true);
        } catch (...) {
            ::ioperm(base, card_facts::PORT_COUNT, 0);
            ports_of_this_thread &= ~base_bit(base);
            throw;
        }
    }
    privileges_ = privileges_held(true);
#else
    (void)request;
    throw Failure(PXB7342_NO_PERMISSION, origin_ + ": this machine has no x86 I/O ports");
#endif
}

void CardHandle::open_driver_card(int number, const OpenRequest& request)
{
    // The node needs no privilege: a privileged caller opens it as its user.
    if (request.drop_privileges) {
        refuse_unless_single_threaded(origin_);
        give_up(false);
    }
    try {
        const DevCard card = open_dev_card(number, origin_);
        dev_fd_ = card.fd;
        dev_card_ = number;
        base_ = card.base;
    } catch (const DevCardError& e) {
        const int code = e.error == ENOENT                       ? PXB7342_NO_SUCH_CARD
                         : e.error == EACCES || e.error == EPERM ? PXB7342_NO_PERMISSION
                                                                 : PXB7342_CARD_UNUSABLE;
        throw Failure(code, e.what());
    }
    privileges_ = privileges_held(false);
}

void CardHandle::open_simulated_card(const std::string& card, const OpenRequest& request)
{
    // The kit's programs drive the card at 0x2C0: a card whose SW1 is set
    // elsewhere shows them, and this handle, an empty bus.
    base_ = card_facts::DEFAULT_BASE;
    if (request.drop_privileges) {
        refuse_unless_single_threaded(origin_);
        give_up(false);
    }
    try {
        if (request.existing_only) {
            sim_ = sim::Card::open_if_exists(card);
            if (!sim_)
                throw Failure(PXB7342_NO_SUCH_CARD,
                              "no simulated card \"" + card + "\" (pxbsim list shows them)");
        } else {
            sim_ = sim::Card::open(card);
        }
    } catch (const sim::CardError& e) {
        throw Failure(PXB7342_CARD_UNUSABLE, e.what());
    }
    // Lost once, lost for good: nothing the caller does after the loss is
    // reported done, on another card made under the name meanwhile either.
    sim_->stay_with_this_card();
    created_ = sim_->created();
    privileges_ = privileges_held(false);
    watch_bus_errors();
}

CardHandle::~CardHandle()
{
    if (dev_fd_ >= 0)
        ::close(dev_fd_);
    if (dev_watch_fd_ >= 0)
        ::close(dev_watch_fd_);
}

void CardHandle::claim_ports_for_this_thread()
{
#ifdef PXB_HAS_IO_PORTS
    if (ports_inherited_ || (ports_of_this_thread & base_bit(base_)))
        return;
    // A thread that was there before the open: it claims the ports itself,
    // which needs the privilege still.
    if (::ioperm(base_, card_facts::PORT_COUNT, 1) != 0)
        throw Failure(PXB7342_NO_PERMISSION,
                      origin_ + ": the card's ports were claimed by another thread, and this " +
                          "thread may not claim them (ioperm: " + std::strerror(errno) +
                          "): use the card from the thread that opened it");
    ports_of_this_thread |= base_bit(base_);
#endif
}

uint8_t CardHandle::read_dev(int fd, uint16_t offset)
{
    uint8_t value = 0xFF;
    const ssize_t done = ::pread(fd, &value, 1, offset);
    if (done != 1)
        throw Failure(PXB7342_CARD_UNUSABLE,
                      dev_access_failure(origin_, dev_card_, static_cast<uint16_t>(base_ + offset), false,
                                         done, errno));
    return value;
}

uint8_t CardHandle::read(uint16_t offset)
{
    const auto port = static_cast<uint16_t>(base_ + offset);
    if (dev_fd_ >= 0)
        return read_dev(dev_fd_, offset);
    if (sim_) {
        try {
            return sim_->read(port);
        } catch (const sim::CardError& e) {
            throw Failure(PXB7342_CARD_LOST, e.what());
        }
    }
    claim_ports_for_this_thread();
#ifdef PXB_HAS_IO_PORTS
    return inb(port);
#else
    return 0xFF;
#endif
}

void CardHandle::write(uint16_t offset, uint8_t value)
{
    const auto port = static_cast<uint16_t>(base_ + offset);
    if (dev_fd_ >= 0) {
        const ssize_t done = ::pwrite(dev_fd_, &value, 1, offset);
        if (done != 1)
            throw Failure(PXB7342_CARD_UNUSABLE,
                          dev_access_failure(origin_, dev_card_, port, true, done, errno));
        return;
    }
    if (sim_) {
        try {
            sim_->write(port, value);
            return;
        } catch (const sim::CardError& e) {
            throw Failure(PXB7342_CARD_LOST, e.what());
        }
    }
    claim_ports_for_this_thread();
#ifdef PXB_HAS_IO_PORTS
    outb(value, port);
#endif
}

void WakeSignal::raise()
{
    count.fetch_add(1);
    ::syscall(SYS_futex, &count, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

namespace {

// How long the hw card's inputs rest between two looks of a watcher.
constexpr auto PORT_LOOK = std::chrono::milliseconds(1);

void rest_on_count(WakeSignal& wake, uint32_t wake_seen, std::chrono::nanoseconds longest)
{
    const auto ns = longest.count();
    const timespec rest{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::syscall(SYS_futex, &wake.count, FUTEX_WAIT_PRIVATE, wake_seen, &rest, nullptr, 0);
}

}  // namespace

void CardHandle::open_dev_watch()
{
    try {
        dev_watch_fd_ = open_dev_card(dev_card_, origin_).fd;
    } catch (const DevCardError& e) {
        throw Failure(PXB7342_CARD_UNUSABLE, e.what());
    }
    // A driver without poll() of its own is always readable to poll(); one
    // with it is not, right after a read, unless the inputs moved in
    // between: a few tries tell which.
    for (int attempt = 0; attempt < 3 && !dev_polls_; ++attempt) {
        read_dev(dev_watch_fd_, card_facts::OFFSET_DI_PORT0);
        read_dev(dev_watch_fd_, card_facts::OFFSET_DI_PORT1);
        pollfd node{dev_watch_fd_, POLLIN, 0};
        dev_polls_ = ::poll(&node, 1, 0) == 0;
    }
}

uint64_t CardHandle::peek_mark()
{
    if (!sim_)
        return ++marks_given_;
    try {
        return sim_->marks().changes;
    } catch (const sim::CardError& e) {
        throw Failure(PXB7342_CARD_LOST, e.what());
    }
}

uint64_t CardHandle::change_mark()
{
    if (sim_) {
        try {
            // The card made anew under its name: slept on anew.
            if (!sleeper_ || sleeper_generation_ != sim_->generation()) {
                sleeper_.reset();
                sleeper_generation_ = sim_->generation();
                sleeper_.emplace(*sim_);
            }
            // Through the handle's own mapping, which follows the card's
            // name: a removed card is seen here.
            return sim_->marks().changes;
        } catch (const sim::CardError& e) {
            throw Failure(PXB7342_CARD_LOST, e.what());
        }
    }
    if (dev_fd_ >= 0 && dev_watch_fd_ < 0)
        open_dev_watch();
    return ++marks_given_;
}

uint16_t CardHandle::read_inputs_to_watch()
{
    if (dev_watch_fd_ >= 0) {
        const uint8_t low = read_dev(dev_watch_fd_, card_facts::OFFSET_DI_PORT0);
        const uint8_t high = read_dev(dev_watch_fd_, card_facts::OFFSET_DI_PORT1);
        return static_cast<uint16_t>(high << 8 | low);
    }
    const uint8_t low = read(card_facts::OFFSET_DI_PORT0);
    const uint8_t high = read(card_facts::OFFSET_DI_PORT1);
    return static_cast<uint16_t>(high << 8 | low);
}

void CardHandle::sleep_for_change(uint64_t mark, WakeSignal& wake, uint32_t wake_seen,
                                  std::chrono::nanoseconds longest)
{
    if (sleeper_) {
        sleeper_->sleep(static_cast<uint32_t>(mark), wake.count, wake_seen, longest);
        return;
    }
    if (dev_polls_) {
        pollfd fds[2] = {{dev_watch_fd_, POLLIN, 0}, {wake.fd, POLLIN, 0}};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(longest).count();
        if (::poll(fds, 2, static_cast<int>(ms)) < 0 && errno != EINTR)
            throw Failure(PXB7342_CARD_UNUSABLE,
                          origin_ + ": cannot wait for the inputs: poll: " + std::strerror(errno));
        return;
    }
    rest_on_count(wake, wake_seen, std::min<std::chrono::nanoseconds>(longest, PORT_LOOK));
}

void CardHandle::power_cycle()
{
    if (!sim_)
        throw Failure(PXB7342_BAD_ARGUMENT, origin_ + ": only a simulated card can be power-cycled");
    try {
        sim_->power_cycle();
    } catch (const sim::CardError& e) {
        throw Failure(PXB7342_CARD_LOST, e.what());
    }
}

}  // namespace card_api
