// A simulated PXB-7342 in POSIX shared memory, one segment per user and card
// name, so that every program of the user, and pxbsim, sees the same card and
// the card keeps its outputs after a program ends. All registers and the bus
// log are lock-free atomics; any number of processes may use a card at once.
#pragma once

#include "card_facts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Segment;

inline constexpr uint16_t DEFAULT_BASE = card_facts::DEFAULT_BASE;
inline constexpr uint16_t LOWEST_BASE = card_facts::LOWEST_BASE;
inline constexpr uint16_t HIGHEST_BASE = card_facts::HIGHEST_BASE;
inline constexpr uint16_t PORT_COUNT = card_facts::PORT_COUNT;
inline constexpr std::size_t LOG_CAPACITY = 4096;
inline constexpr std::string_view DEFAULT_CARD = "default";

enum class Wiring : uint8_t { loopback = 0, switches = 1 };

std::string_view wiring_name(Wiring wiring);

// What a switch block SW1 can be set to: a multiple of 16 in 0x200-0x3F0.
bool valid_base(uint32_t base);

// Card names: 1-48 of A-Z a-z 0-9 . _ -, not starting with '.' or '-'.
bool valid_card_name(std::string_view name);

// "/pxb7342-<uid>-<name>", the POSIX shared-memory name of a card.
std::string segment_name(std::string_view card);

// The command that repairs a card: "pxbsim reset" or "pxbsim --card NAME reset".
std::string reset_command(std::string_view card);

// A card that cannot be opened: bad name, damaged segment, system error.
// what() is one line, fit for "<program>: <what>".
class CardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CardState {
    uint16_t base = DEFAULT_BASE;
    std::array<uint16_t, 6> da{};
    uint16_t output_word = 0;
    uint16_t input_word = 0;  // what the input ports read now
    Wiring wiring = Wiring::loopback;
    uint16_t switches = 0;
};

struct LogEntry {
    uint64_t seq = 0;
    bool write = false;
    uint16_t port = 0;
    uint8_t value = 0;
    bool operator==(const LogEntry&) const = default;
};

// A consistent read of the log ring: the entries still held with seq >= the
// one asked for, in order, and where the next read should continue. epoch
// changes at every power cycle (the sequence numbers start again at 1).
struct LogSlice {
    uint32_t epoch = 0;
    uint64_t next_seq = 1;
    uint64_t newest_seq = 0;  // the newest access claimed, maybe not yet written
    uint64_t skipped = 0;  // entries asked for but already overwritten
    std::vector<LogEntry> entries;
};

class Card {
public:
    // Opens the user's card, creating it in its power-on state if it does not
    // exist. Throws CardError.
    static Card open(std::string_view name);
    // Power-cycles the card; a damaged segment is replaced by a fresh one.
    static Card reset(std::string_view name);
    // Deletes the card's segment; false if there was none.
    static bool remove(std::string_view name);

    Card(Card&& other) noexcept;
    Card& operator=(Card&& other) noexcept;
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    ~Card();

    const std::string& name() const { return name_; }

    // One access of the ISA bus: the card answers its sixteen ports, any
    // other port reads as an empty bus (0xFF). Every access is logged.
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

    CardState state() const;

    // Changes from outside, as with a switch box on the inputs or SW1.
    void set_switches(uint16_t word);  // also selects switches wiring
    void set_wiring(Wiring wiring);
    void set_base(uint16_t base);
    // Outputs and inputs 0, log empty, base 0x2C0, loopback wiring.
    void power_cycle();

    // The held entries from seq on (all held entries for seq 0 or 1).
    LogSlice log_from(uint64_t seq) const;
    // The last count entries held (fewer if the log holds fewer).
    LogSlice log_tail(std::size_t count) const;

private:
    Card(std::string name, Segment* segment);

    std::string name_;
    Segment* segment_ = nullptr;
};

}  // namespace sim
