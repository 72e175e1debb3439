// SPDX-License-Identifier: MIT
// Where the pxb7342 kernel driver shows its cards: /dev/pxb7342-N, the
// card's base address in /sys/class/misc/pxb7342-N/base, its claim in
// /proc/ioports. Paths are taken below root ("" for the running system).
#pragma once

#include "driver_card.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// The driver's card whose ports overlap the sixteen from base, or nothing.
// Reads the world-readable sysfs attributes, and /proc/ioports (which shows
// addresses only to CAP_SYS_ADMIN).
std::optional<int> driver_card_at(uint16_t base, const std::string& root = "");

// The driver's card N opened for reading and writing: its node and the base
// address of the card behind that node.
struct DevCard {
    int fd = -1;
    uint16_t base = 0;
};

// Why a card of the driver could not be opened: the errno of open (0 when the
// node is not the driver's) and one line that says what to do.
struct DevCardError : std::runtime_error {
    DevCardError(int error_number, const std::string& line) : std::runtime_error(line), error(error_number) {}
    int error;
};

// Opens /dev/pxb7342-N (close-on-exec). Throws DevCardError, whose line
// starts with origin (the card as its source named it, card_origin).
DevCard open_dev_card(int card, const std::string& origin);

// The one line for a failed one-byte access at port (done: what pread or
// pwrite returned, error its errno).
std::string dev_access_failure(const std::string& origin, int card, uint16_t port, bool write, long done,
                               int error);
