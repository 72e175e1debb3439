// SPDX-License-Identifier: MIT
#include "register_map.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/socket.h>

namespace {

// Carries out one Modbus request on the card and answers it. serve() passes the PDU to
// carry_out(), which checks it, reaches the card through the read and write helpers and yields an
// exception code; libmodbus then builds the reply, for a read from mapping_. Because outputs
// cannot be read back, output_word_ and da_codes_ keep what the card accepted, and change only
// after a write succeeded. Reads are answered from these kept values, and coil writes are merged
// into them. zero_outputs() works outside any request but keeps the same values in step.
constexpr std::size_t HEADER_LENGTH = 7;  // transaction, protocol, length, unit
// Modbus exception codes start at 1, so one int can carry either a code or success.
constexpr int NO_EXCEPTION = 0;

unsigned word_at(const uint8_t* bytes)
{
    // Modbus sends the high byte first: 0x01 0xF4 is 500.
    return static_cast<unsigned>(bytes[0] << 8 | bytes[1]);
}

// Whether [first, first + count) lies inside [0, size).
bool inside(unsigned first, unsigned count, int size)
{
    // Both numbers come from 16-bit fields, so the sum cannot wrap. With size 16, first 14 and
    // count 2 give 16 and fit; first 15 and count 2 give 17 and do not.
    return first + count <= static_cast<unsigned>(size);
}

}  // namespace

RegisterMap::RegisterMap(CardLink& card) : card_(card)
{
    // A context for building replies only: it never connects; each reply goes
    // to the socket given with it.
    context_ = modbus_new_tcp("127.0.0.1", MODBUS_TCP_DEFAULT_PORT);
    mapping_ = modbus_mapping_new(COILS, DISCRETE_INPUTS, HOLDING_REGISTERS, INPUT_REGISTERS);
    // The destructor does not run when a constructor throws, so whichever of the two was made is
    // freed here; both free functions accept null.
    if (context_ == nullptr || mapping_ == nullptr) {
        modbus_free(context_);
        modbus_mapping_free(mapping_);
        throw std::bad_alloc();
    }
}

RegisterMap::~RegisterMap()
{
    modbus_mapping_free(mapping_);
    modbus_free(context_);
}

// Needs a whole request of at least 8 bytes, as check_frame() finds them, since the function byte
// is read unchecked. The Outcome tells apart a refused request, a failed card and a reply that
// could not be sent.
Outcome RegisterMap::serve(int socket, const uint8_t* request, std::size_t length, Access access)
{
    Outcome outcome;
    outcome.exception = carry_out(request + HEADER_LENGTH, length - HEADER_LENGTH, access, outcome);
    // The helpers return this code for a failed card access and for nothing else, so it can stand
    // for one.
    outcome.card_failed = outcome.exception == MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
    if (request[HEADER_LENGTH] & 0x80) {
        // No request has a function code of 128 or more (those are the
        // exception replies'); libmodbus cannot build the answer to one, whose
        // function byte stays as it came.
        const uint8_t reply[9] = {request[0], request[1], 0,
                                  0,          0,          3,
                                  request[6], request[7], static_cast<uint8_t>(outcome.exception)};
        // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE that
        // would end the server. A partly sent reply counts as not sent.
        outcome.sent = send(socket, reply, sizeof reply, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof reply);
        return outcome;
    }
    modbus_set_socket(context_, socket);
    const int sent =
        outcome.exception == NO_EXCEPTION
            ? modbus_reply(context_, request, static_cast<int>(length), mapping_)
            : modbus_reply_exception(context_, request, static_cast<unsigned>(outcome.exception));
    // The socket is only lent for one reply; the context must not keep a descriptor number that
    // may later belong to another connection.
    modbus_set_socket(context_, -1);
    outcome.sent = sent > 0;
    return outcome;
}

// Checks the request as a Modbus server does (function, quantity, address,
// value, in that order), does the card access, and leaves in the mapping
// what libmodbus then answers from. Returns the exception code, or 0.
int RegisterMap::carry_out(const uint8_t* pdu, std::size_t pdu_length, Access access, Outcome& outcome)
{
    const uint8_t function = pdu[0];
    const bool reads = function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS ||
                       function == MODBUS_FC_READ_HOLDING_REGISTERS ||
                       function == MODBUS_FC_READ_INPUT_REGISTERS;
    const bool writes =
        function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
        function == MODBUS_FC_WRITE_MULTIPLE_COILS || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    if (!reads && !writes)
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    // Set before the access check, so a write refused to a read-only client is still reported as a
    // write, together with its exception.
    outcome.write = writes;
    // A client allowed to read only: writing is not an action this server
    // allows it.
    if (writes && access == Access::read)
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    // Every function accepted above has a function byte and two words. This must come before
    // word_at() reads bytes 1 to 4.
    if (pdu_length < 5)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    const unsigned first = word_at(pdu + 1);
    const unsigned value = word_at(pdu + 3);  // a quantity, or the value written

    switch (function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS: {
        const bool bits = function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS;
        const unsigned most = bits ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
        const int size = function == MODBUS_FC_READ_COILS               ? COILS
                         : function == MODBUS_FC_READ_DISCRETE_INPUTS   ? DISCRETE_INPUTS
                         : function == MODBUS_FC_READ_HOLDING_REGISTERS ? HOLDING_REGISTERS
                                                                        : INPUT_REGISTERS;
        // The protocol's own limit is tested before the map's size: 17 coils from 0 pass here and
        // get the address exception below, while 0 coils get the value exception.
        if (pdu_length != 5 || value < 1 || value > most)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (!inside(first, value, size))
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        // Needed before each read, as libmodbus answers from the mapping and its replies to writes
        // store values there too.
        show_kept_values();
        if (function == MODBUS_FC_READ_DISCRETE_INPUTS)
            return read_inputs(outcome);
        // The watchdog's register alone needs no card: it tells of a card
        // lost too.
        if (function == MODBUS_FC_READ_INPUT_REGISTERS && first == 0)
            return read_inputs(outcome);
        // Coils, holding registers and the watchdog register alone are answered without touching
        // the card, so they can be read even while it is lost.
        return NO_EXCEPTION;
    }
    case MODBUS_FC_WRITE_SINGLE_COIL: {
        // The protocol knows two coil values, 0xFF00 for on and 0 for off; a 1 is refused.
        if (pdu_length != 5 || (value != 0 && value != 0xFF00))
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (!inside(first, 1, COILS))
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        const uint8_t bit = value ? 1 : 0;
        return write_coils(static_cast<int>(first), 1, &bit);
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        if (pdu_length != 5)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (!inside(first, 1, HOLDING_REGISTERS))
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        return write_registers(static_cast<int>(first), 1, pdu + 3);
    }
    case MODBUS_FC_WRITE_MULTIPLE_COILS: {
        // Rounds up to whole bytes: 8 coils take 1 byte, 10 take 2.
        const unsigned bytes = (value + 7) / 8;
        // The order of the tests matters: pdu[5] is read only once the length has shown that it
        // exists.
        if (value < 1 || value > MODBUS_MAX_WRITE_BITS || pdu_length != 6 + bytes || pdu[5] != bytes)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (!inside(first, value, COILS))
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        // inside() has limited value to COILS by now, so the loop cannot run past this array.
        uint8_t bits[COILS];
        // The first coil is the lowest bit of the first data byte; coil i = 9 is bit 1 of pdu[7].
        for (unsigned i = 0; i < value; ++i)
            bits[i] = static_cast<uint8_t>(pdu[6 + i / 8] >> (i % 8) & 1);
        return write_coils(static_cast<int>(first), static_cast<int>(value), bits);
    }
    default: {  // MODBUS_FC_WRITE_MULTIPLE_REGISTERS
        const unsigned bytes = 2 * value;
        if (value < 1 || value > MODBUS_MAX_WRITE_REGISTERS || pdu_length != 6 + bytes || pdu[5] != bytes)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (!inside(first, value, HOLDING_REGISTERS))
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        return write_registers(static_cast<int>(first), static_cast<int>(value), pdu + 6);
    }
    }
}

// One card read fills both views of the inputs, so the discrete inputs and input register 0 agree.
// On failure the mapping is left alone, and the client gets an exception instead.
int RegisterMap::read_inputs(Outcome& outcome)
{
    uint16_t word = 0;
    if (!card_.read_inputs(&word))
        return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
    for (int bit = 0; bit < DISCRETE_INPUTS; ++bit)
        mapping_->tab_input_bits[bit] = static_cast<uint8_t>(word >> bit & 1);
    mapping_->tab_input_registers[0] = word;
    outcome.inputs_read = true;
    outcome.inputs = word;
    return NO_EXCEPTION;
}

// Starts from the kept word so that coils outside the request hold their state. With 0x0005 kept,
// writing 1, 0 from coil 1 gives word 0x0003 and mask 0x0006.
int RegisterMap::write_coils(int first, int count, const uint8_t* bits)
{
    uint16_t mask = 0;
    uint16_t word = output_word_;
    for (int i = 0; i < count; ++i) {
        const uint16_t bit = static_cast<uint16_t>(1u << (first + i));
        mask = static_cast<uint16_t>(mask | bit);
        word = static_cast<uint16_t>(bits[i] ? word | bit : word & ~bit);
    }
    // Only a port with a coil in the request is written: mask 0x0006 touches the low port alone,
    // coils 7 and 8 (0x0180) touch both.
    if (!card_.write_outputs(word, (mask & 0x00FF) != 0, (mask & 0xFF00) != 0))
        return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
    output_word_ = word;
    return NO_EXCEPTION;
}

int RegisterMap::write_registers(int first, int count, const uint8_t* values)
{
    // Every value is checked before the first port write.
    for (int i = 0; i < count; ++i) {
        const int address = first + i;
        // Only the D/A channels, which lie below DO_REGISTER, have this limit; the output word may
        // use all 16 bits.
        if (address < DO_REGISTER && word_at(values + 2 * i) > 4095)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    // Goes in address order and stops at the first card failure: values already written stay on
    // the card and in the kept values, and later ones are not tried.
    for (int i = 0; i < count; ++i) {
        const int address = first + i;
        const auto value = static_cast<uint16_t>(word_at(values + 2 * i));
        if (address == DO_REGISTER) {
            if (!card_.write_outputs(value, true, true))
                return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
            output_word_ = value;
        } else {
            if (!card_.write_da(address, value))
                return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
            da_codes_[static_cast<std::size_t>(address)] = value;
        }
    }
    return NO_EXCEPTION;
}

void RegisterMap::show_kept_values()
{
    for (int bit = 0; bit < COILS; ++bit)
        mapping_->tab_bits[bit] = static_cast<uint8_t>(output_word_ >> bit & 1);
    for (std::size_t channel = 0; channel < da_codes_.size(); ++channel)
        mapping_->tab_registers[channel] = da_codes_[channel];
    mapping_->tab_registers[DO_REGISTER] = output_word_;
    mapping_->tab_input_registers[WATCHDOG_REGISTER] = static_cast<uint16_t>(watchdog_);
}

// Unlike write_registers(), goes on after a failure, so that as many outputs as possible reach 0.
// Only what the card accepted is kept as 0. Once answered is false it stays false, even if
// CardLink opens the card anew and later channels succeed.
bool RegisterMap::zero_outputs()
{
    bool answered = card_.write_outputs(0, true, true);
    if (answered)
        output_word_ = 0;
    for (int channel = 0; channel < 6; ++channel) {
        if (card_.write_da(channel, 0))
            da_codes_[static_cast<std::size_t>(channel)] = 0;
        else
            answered = false;
    }
    return answered;
}
