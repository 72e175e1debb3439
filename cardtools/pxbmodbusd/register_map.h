// SPDX-License-Identifier: MIT
// The card as Modbus data, and one request carried out on it:
//
//   discrete inputs 0-15   the digital inputs, bit by bit (read)
//   input register 0       the input word (read)
//   input register 1       the watchdog's state (read; WatchdogState)
//   coils 0-15             the digital outputs, bit by bit (read, write)
//   holding registers 0-5  D/A channels 0-5, codes 0-4095 (read, write)
//   holding register 6     the output word (read, write)
//
// The outputs and D/A registers of the card are write-only: a read of a coil
// or holding register answers what this server last wrote (0 before its
// first write). The card is accessed before the reply is built, so a reply
// never claims what did not happen; a write changes the card with the
// fewest port writes (one byte per output port it touches, one pair per D/A
// channel).
#pragma once

#include "access_list.h"
#include "card_link.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <modbus/modbus.h>

// Input register 1: the watchdog's state, as clients read it.
enum class WatchdogState : uint16_t {
    off = 0,        // no --watchdog
    waiting = 1,    // not running: no accepted write yet, or none since it tripped
    armed = 2,      // trips when no accepted write comes for the time given
    tripped = 3,    // it set the outputs and D/A channels to 0
    card_lost = 4,  // it tripped, and setting 0 failed: the card does not answer (tried again)
};

// What one request came to.
struct Outcome {
    int exception = 0;         // the Modbus exception code sent, 0 for a normal reply
    bool sent = false;         // the whole reply went out on the socket
    bool card_failed = false;  // the card failed during the request (exception 4)
    bool inputs_read = false;  // the input ports were read, giving inputs
    uint16_t inputs = 0;
    bool write = false;  // a write request (functions 5, 6, 15, 16), carried out when exception is 0
};

class RegisterMap {
public:
    static constexpr int COILS = 16;
    static constexpr int DISCRETE_INPUTS = 16;
    static constexpr int HOLDING_REGISTERS = 7;
    static constexpr int INPUT_REGISTERS = 2;
    static constexpr int WATCHDOG_REGISTER = 1;
    static constexpr int DO_REGISTER = 6;

    explicit RegisterMap(CardLink& card);
    ~RegisterMap();
    RegisterMap(const RegisterMap&) = delete;
    RegisterMap& operator=(const RegisterMap&) = delete;

    // Carries out one whole Modbus TCP request (the 7-byte header and the
    // PDU the header's length gives, at least the function code) and sends
    // the reply, or the exception, on socket.
    Outcome serve(int socket, const uint8_t* request, std::size_t length, Access access);

    // The watchdog's safe state: outputs and every D/A channel 0. False
    // when the card failed.
    bool zero_outputs();
    // What input register 1 answers from now on.
    void show_watchdog(WatchdogState state) { watchdog_ = state; }

    CardLink& card() { return card_; }

private:
    int carry_out(const uint8_t* pdu, std::size_t pdu_length, Access access, Outcome& outcome);
    int read_inputs(Outcome& outcome);
    int write_coils(int first, int count, const uint8_t* bits);
    int write_registers(int first, int count, const uint8_t* values);
    void show_kept_values();

    CardLink& card_;
    modbus_t* context_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    uint16_t output_word_ = 0;
    std::array<uint16_t, 6> da_codes_{};
    WatchdogState watchdog_ = WatchdogState::off;
};
