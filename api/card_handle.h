// SPDX-License-Identifier: MIT
// The card behind a handle of the card API (pxb7342/card.h): a simulated
// card, the real card's ports or the pxb7342 driver's card, reached by
// offset from the card's base,
// one access at a time under the handle's lock.
#pragma once

#include "sim_card.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace card_api {

// A failure with its error code (PXB7342_ of pxb7342/card.h) and one line.
struct Failure : std::runtime_error {
    Failure(int error, const std::string& line) : std::runtime_error(line), code(error) {}
    int code;
};

struct OpenRequest {
    std::optional<std::string> name;  // as PXB7342_CARD takes it; none: PXB7342_CARD itself
    bool existing_only = false;
    bool drop_privileges = false;
};

class CardHandle {
public:
    // Throws Failure; leaves nothing open then.
    static CardHandle* open(const OpenRequest& request);
    ~CardHandle();
    CardHandle(const CardHandle&) = delete;
    CardHandle& operator=(const CardHandle&) = delete;

    // Accesses at base + offset (offset 0-15). Throw Failure. The caller
    // holds lock().
    uint8_t read(uint16_t offset);
    void write(uint16_t offset, uint8_t value);
    // A D/A code at offset (its high byte) and offset + 1 (its low byte, on
    // which the card latches it): one pwrite on the driver's card, so that
    // no other writer's byte lands between the two.
    void write_code(uint16_t offset, uint16_t code);
    // Throws Failure (PXB7342_BAD_ARGUMENT for the real card).
    void power_cycle();
    std::mutex& lock() { return lock_; }

    const std::string& name() const { return name_; }
    bool created() const { return created_; }
    unsigned privileges() const { return privileges_; }

private:
    CardHandle() = default;
    void open_real_card(uint16_t base, const OpenRequest& request);
    void open_driver_card(int number, const OpenRequest& request);
    void open_simulated_card(const std::string& card, const OpenRequest& request);
    void claim_ports_for_this_thread();

    std::mutex lock_;
    std::string name_;
    uint16_t base_ = 0;
    std::optional<sim::Card> sim_;  // empty: the real card
    int dev_fd_ = -1;               // the real card through the pxb7342 driver's node
    int dev_card_ = 0;
    bool created_ = false;
    bool ports_inherited_ = false;  // every thread holds the real card's ports
    unsigned privileges_ = 0;
};

}  // namespace card_api
