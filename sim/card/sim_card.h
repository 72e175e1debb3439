// SPDX-License-Identifier: MIT
// A simulated PXB-7342 in POSIX shared memory, one segment per user and card
// name, so that every program of the user, and pxbsim, sees the same card and
// the card keeps its outputs after a program ends. All registers and the bus
// log are lock-free atomics; any number of processes may use a card at once.
#pragma once

#include "card_facts.h"
#include "card_state.h"
#include "da_range.h"
#include "faults.h"
#include "log_slice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
inline constexpr std::string_view DEFAULT_CARD = "default";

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

// Where a card stands for a waiter (card_wait.h): how many changes of what
// programs can see it has had, and how many accesses (both wrap around).
struct CardMarks {
    uint32_t changes = 0;
    uint32_t accesses = 0;
    bool operator==(const CardMarks&) const = default;
};

// Which file a card's segment is (device and inode), and whose: a card's
// name is its owner's, also once the process has become another user.
struct SegmentIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t owner = 0;
};

class Card {
public:
    // Opens the user's card, creating it in its power-on state if it does not
    // exist. Throws CardError.
    static Card open(std::string_view name);
    // Opens the user's card if it exists (nullopt if not); throws CardError.
    static std::optional<Card> open_if_exists(std::string_view name);
    // The names of the user's cards, sorted.
    static std::vector<std::string> list();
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
    // From now on the card does not follow its name: the first loss is for
    // good, and every later call throws the same line. For a program that
    // must not go on with another card than the one it opened (the card
    // layer's backend): nothing it does after the loss is reported done.
    void stay_with_this_card() { follows_name_ = false; }
    // How often the card has followed its name to a new segment (removed
    // and made anew under it): a reader of the log starts again then.
    uint64_t generation() const { return generation_; }
    // Whether open() made the card just now, in its power-on state.
    bool created() const { return created_; }

    // One access of the ISA bus: the card answers its sixteen ports, any
    // other port reads as an empty bus (0xFF). Every access is logged.
    //
    // Every call below follows the card's name, as a card is followed in
    // its slot: when its segment was removed, made anew or truncated under
    // this process, the call goes to the segment the name names now.
    // Throws CardError, one line naming pxbsim reset, when that is damaged
    // or the name names none; every later call throws again until the name
    // names a sound card. Seen at the very next access: a card that remove
    // took away (it marks the segment first), a header overwritten in place,
    // a bus error taken over by sim_card_claim_fault. Seen by the look at
    // the name, at most every 50 ms: a segment unlinked or replaced by hand.
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

    CardState state() const;
    CardMarks marks() const;

    // Changes from outside, as with a switch box on the inputs or SW1.
    void set_switches(uint16_t word);  // also selects switches wiring
    void flip_switch(unsigned bit);    // one switch, the wiring as it is
    void set_wiring(Wiring wiring);
    void set_base(uint16_t base);
    // The jumper of D/A channel 0-5, or of every channel for -1.
    void set_da_range(int channel, card_facts::DaRange range);
    // Outputs and inputs 0, log empty, base 0x2C0, loopback wiring, no
    // faults.
    void power_cycle();

    // Faults (faults.h), numbered from 1 in the order added. A stuck bit
    // stuck again the other way keeps its number; a fault already in force
    // is not added twice. add_fault returns the fault's number and throws
    // CardError when MAX_FAULTS are in force already.
    std::size_t add_fault(const Fault& fault);
    bool clear_fault(std::size_t number);  // false: no such fault
    void clear_faults();
    std::vector<Fault> faults() const;

    // The held entries from seq on (all held entries for seq 0 or 1).
    LogSlice log_from(uint64_t seq) const;
    // The last count entries held (fewer if the log holds fewer).
    LogSlice log_tail(std::size_t count) const;

private:
    friend class SegmentMapping;
    using Identity = SegmentIdentity;
    Card(std::string name, Segment* segment, Identity identity);
    void map(Segment* segment, Identity identity);
    void unmap();
    // The segment to use now: the one mapped, or the one the name names
    // now. The lost flag and the magic word are checked on every call, the
    // name at most every FOLLOW_CHECK.
    Segment& current() const;
    void follow() const;
    bool lost() const;
    static uint8_t read_on(Segment& segment, uint16_t port);
    static void write_on(Segment& segment, uint16_t port, uint8_t value);

    std::string name_;
    mutable Segment* segment_ = nullptr;
    bool created_ = false;
    mutable int claim_slot_ = -1;
    mutable Identity identity_;
    mutable int64_t next_check_ns_ = 0;
    mutable int64_t missing_since_ns_ = 0;
    mutable uint64_t generation_ = 0;
    bool follows_name_ = true;
    mutable std::string loss_;  // the line of the loss; set: lost for good
};

}  // namespace sim

// See card_claim.h: a bus error on a card segment this process has mapped,
// taken over. Async-signal-safe.
bool sim_card_claim_fault(const void* address);
