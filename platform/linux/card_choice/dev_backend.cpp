// SPDX-License-Identifier: MIT
// The real card through the pxb7342 kernel driver behind the card layer:
// every port access is a pread or pwrite on /dev/pxb7342-N at the port's
// offset from the card's base, of one byte, or of a D/A code's two bytes
// (high, low) together. No privilege is needed, only access to the
// node (the group pxb7342 by the driver's udev rule).
#include "card_backend.h"

#include "pxb7342/card.h"

#include "card_facts.h"
#include "dev_node.h"
#include "hw_backend.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace card_layer {

namespace {

class DevBackend final : public CardBackend {
public:
    DevBackend(const CardSelection& selection, DevCard card)
        : CardBackend(selection), card_(selection.dev_card), fd_(card.fd)
    {
        base_ = card.base;
        privileges_ = privileges_held(false);
    }

    ~DevBackend() override
    {
        ::close(fd_);
        if (watch_fd_ >= 0)
            ::close(watch_fd_);
    }

    uint8_t read(uint16_t port) override
    {
        guard_hw_port(origin_, HwPortRange{base_}, port, false);
        send_held_byte();
        return read_on(fd_, port);
    }

    // A D/A channel's high byte waits here for its low byte, which the card
    // latches it with: the two reach the driver in one pwrite, so that no
    // other writer's code can land between them. Any other access sends it
    // first; one that never gets its low byte is not latched by the card
    // either.
    void write(uint16_t port, uint8_t value) override
    {
        guard_hw_port(origin_, HwPortRange{base_}, port, true);
        if (held_port_ >= 0 && port == held_port_ + 1) {
            const uint8_t pair[2] = {held_byte_, value};
            const auto high = static_cast<uint16_t>(held_port_);
            held_port_ = -1;
            write_bytes(high, pair, 2);
            return;
        }
        send_held_byte();
        const unsigned offset = port - base_;
        if (offset < 2u * card_facts::DA_CHANNELS && offset % 2 == 0) {
            held_port_ = port;
            held_byte_ = value;
            return;
        }
        write_bytes(port, &value, 1);
    }

    uint64_t change_mark() override
    {
        if (watch_fd_ < 0)
            open_watch();
        return ++marks_given_;
    }

    uint16_t read_inputs_to_watch() override
    {
        if (watch_fd_ < 0)
            return CardBackend::read_inputs_to_watch();
        const uint8_t low = read_on(watch_fd_, static_cast<uint16_t>(base_ + card_facts::OFFSET_DI_PORT0));
        const uint8_t high = read_on(watch_fd_, static_cast<uint16_t>(base_ + card_facts::OFFSET_DI_PORT1));
        return static_cast<uint16_t>(high << 8 | low);
    }

    void sleep_for_change(uint64_t mark, WakeSignal& wake, uint32_t wake_seen,
                          std::chrono::nanoseconds longest) override
    {
        if (!polls_) {
            CardBackend::sleep_for_change(mark, wake, wake_seen, longest);
            return;
        }
        pollfd fds[2] = {{watch_fd_, POLLIN, 0}, {wake.fd, POLLIN, 0}};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(longest).count();
        if (::poll(fds, 2, static_cast<int>(ms)) < 0 && errno != EINTR)
            throw CardFailure(PXB7342_CARD_UNUSABLE,
                              origin_ + ": cannot wait for the inputs: poll: " + std::strerror(errno));
    }

    bool inputs_tell_changes() const override { return polls_; }

private:
    void write_bytes(uint16_t port, const uint8_t* bytes, size_t count)
    {
        ssize_t done = ::pwrite(fd_, bytes, count, port - base_);
        // The driver of an earlier kit takes one byte a call: it is given the rest.
        if (done == 1 && count == 2) {
            ++port;
            count = 1;
            done = ::pwrite(fd_, bytes + 1, 1, port - base_);
        }
        if (done != static_cast<ssize_t>(count)) [[unlikely]]
            throw CardFailure(PXB7342_CARD_UNUSABLE,
                              dev_access_failure(origin_, card_, port, true, done, errno));
    }

    void send_held_byte()
    {
        if (held_port_ < 0)
            return;
        const auto port = static_cast<uint16_t>(held_port_);
        held_port_ = -1;
        write_bytes(port, &held_byte_, 1);
    }

    uint8_t read_on(int fd, uint16_t port)
    {
        uint8_t value = 0xFF;
        const ssize_t done = ::pread(fd, &value, 1, port - base_);
        if (done != 1) [[unlikely]]
            throw CardFailure(PXB7342_CARD_UNUSABLE,
                              dev_access_failure(origin_, card_, port, false, done, errno));
        return value;
    }

    // The watcher's own open file of the node: the driver's poll() tells
    // each file the changes since that file's last read.
    void open_watch()
    {
        try {
            watch_fd_ = open_dev_card(card_, origin_).fd;
        } catch (const DevCardError& e) {
            throw CardFailure(PXB7342_CARD_UNUSABLE, e.what());
        }
        // A driver without poll() of its own is always readable to poll();
        // one with it is not, right after a read, unless the inputs moved in
        // between: a few tries tell which.
        for (int attempt = 0; attempt < 3 && !polls_; ++attempt) {
            read_on(watch_fd_, static_cast<uint16_t>(base_ + card_facts::OFFSET_DI_PORT0));
            read_on(watch_fd_, static_cast<uint16_t>(base_ + card_facts::OFFSET_DI_PORT1));
            pollfd node{watch_fd_, POLLIN, 0};
            polls_ = ::poll(&node, 1, 0) == 0;
        }
    }

    int card_;
    int fd_;
    int watch_fd_ = -1;
    int held_port_ = -1;  // a D/A high byte waiting for its low byte, or -1
    uint8_t held_byte_ = 0;
    bool polls_ = false;  // the driver's poll() says when the inputs changed
};

}  // namespace

std::unique_ptr<CardBackend> open_dev_card_backend(const CardSelection& selection, const OpenOptions& options)
{
    const std::string origin = card_origin(selection);
    // The node needs no privilege: a privileged caller opens it as its user.
    if (options.drop_privileges)
        give_up_for_card(origin, false);
    try {
        return std::make_unique<DevBackend>(selection, open_dev_card(selection.dev_card, origin));
    } catch (const DevCardError& e) {
        const int code = e.error == ENOENT                       ? PXB7342_NO_SUCH_CARD
                         : e.error == EACCES || e.error == EPERM ? PXB7342_NO_PERMISSION
                                                                 : PXB7342_CARD_UNUSABLE;
        throw CardFailure(code, e.what());
    }
}

}  // namespace card_layer
