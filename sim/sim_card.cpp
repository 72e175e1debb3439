/*
 * Keeps a card's registers and bus log in a shared-memory segment that each process maps, and
 * turns port accesses into atomic loads and stores on it. Card::open() first tries to create the
 * segment exclusively and otherwise attaches to the existing one; the creator stores the magic
 * number last, and openers wait for it before they read the layout fields. A Card owns its
 * mapping, not the segment: its destructor unmaps, while remove() unlinks the name. Port accesses
 * find their register by the offset from the stored base and end with a log entry; changes from
 * outside, such as set_switches(), leave none.
 */
#include "sim_card.h"

#include "bus_log.h"
#include "card_facts.h"
#include "card_segment.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

using card_facts::OFFSET_DI_PORT0;
using card_facts::OFFSET_DI_PORT1;
using card_facts::OFFSET_DO_PORT0;
using card_facts::OFFSET_DO_PORT1;
constexpr uint8_t EMPTY_BUS = 0xFF;

// How long an opener waits for another process that is making the segment.
constexpr auto CREATION_GRACE = std::chrono::seconds(1);

std::string shm_path(std::string_view card)
{
    return "/dev/shm" + segment_name(card);
}

// Formats errno, so it has to be called straight after the failed system call.
std::string system_error(std::string_view card, const char* what)
{
    return "simulated card \"" + std::string(card) + "\" (" + shm_path(card) + "): " + what +
           ": " + std::strerror(errno);
}

// Holds the descriptor while the segment is sized, checked and mapped; the mapping stays valid
// after the close. Two copies would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

void power_on(Segment& s)
{
    s.base.store(DEFAULT_BASE, relaxed);
    s.wiring.store(static_cast<uint8_t>(Wiring::loopback), relaxed);
    s.switches.store(0, relaxed);
    for (auto& high : s.da_high)
        high.store(0, relaxed);
    for (auto& code : s.da_code)
        code.store(0, relaxed);
    for (auto& port : s.output)
        port.store(0, relaxed);
    // Entries of the old epoch are ignored by readers; clearing the ring
    // as well keeps a reader from ever matching one after the epoch wraps.
    for (auto& entry : s.log)
        entry.store(0, relaxed);
    uint64_t epoch = (s.log_head.load(relaxed) >> log_word::HEAD_EPOCH_SHIFT) & log_word::EPOCH_MASK;
    uint64_t next_epoch = (epoch + 1) & log_word::EPOCH_MASK;
    // The head holds the epoch above the access count, so storing the shifted epoch alone sets the
    // count back to 0. The release store makes the cleared registers and ring visible to a reader
    // that acquires this head.
    s.log_head.store(next_epoch << log_word::HEAD_EPOCH_SHIFT, std::memory_order_release);
}

Segment* map_segment(int fd, std::string_view card)
{
    void* addr = ::mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED)
        throw CardError(system_error(card, "mmap"));
    return static_cast<Segment*>(addr);
}

void unmap_segment(Segment* segment)
{
    if (segment)
        ::munmap(segment, sizeof(Segment));
}

Segment* create_segment(int fd, std::string_view card)
{
    // The umask may have taken bits from the mode given to shm_open, so fchmod sets it again.
    // ftruncate grows the object with zero bytes, so openers see a magic of 0 until the segment is
    // finished.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::ftruncate(fd, sizeof(Segment)) != 0)
        throw CardError(system_error(card, "cannot make the segment"));
    Segment* s = new (map_segment(fd, card)) Segment{};
    s->version = SEGMENT_VERSION;
    s->size = sizeof(Segment);
    s->log_capacity = LOG_CAPACITY;
    power_on(*s);
    // Must stay the last store: an opener that acquires this value also sees the layout fields and
    // the power-on registers. Stored sooner, it would let another process use a half-made card.
    s->magic.store(SEGMENT_MAGIC, std::memory_order_release);
    return s;
}

std::string damaged(std::string_view card, const std::string& why)
{
    return "simulated card \"" + std::string(card) + "\" is damaged (" + shm_path(card) + " " + why +
           "); run '" + reset_command(card) + "' to make it anew";
}

enum class Opened { ok, missing, damaged };

// segment is set only with ok, and the receiver then owns the mapping; problem is set only with
// damaged.
struct OpenResult {
    Opened outcome = Opened::missing;
    Segment* segment = nullptr;
    std::string problem;
};

// Opens an existing segment and checks it; waits briefly for a process that
// is still making it.
OpenResult open_existing(std::string_view card)
{
    std::string name = segment_name(card);
    Fd fd(::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return {};
        throw CardError(system_error(card, "cannot open"));
    }
    const auto deadline = std::chrono::steady_clock::now() + CREATION_GRACE;
    struct stat st {};
    for (;;) {
        if (::fstat(fd.get(), &st) != 0)
            throw CardError(system_error(card, "fstat"));
        if (st.st_uid != ::geteuid())
            throw CardError("simulated card \"" + std::string(card) + "\" (" + shm_path(card) +
                            ") belongs to uid " + std::to_string(st.st_uid) + ", not to this user");
        // Size 0 means the creator has not reached ftruncate yet. If it is still 0 after the
        // deadline, the size test below reports the segment as damaged.
        if (st.st_size != 0 || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Tested before mapping, because touching pages beyond the end of a shorter object raises
    // SIGBUS.
    if (st.st_size != static_cast<off_t>(sizeof(Segment)))
        return {Opened::damaged, nullptr,
                damaged(card, "has " + std::to_string(st.st_size) + " bytes, not " +
                                  std::to_string(sizeof(Segment)))};

    Segment* s = map_segment(fd.get(), card);
    uint32_t magic = s->magic.load(std::memory_order_acquire);
    // Shares the deadline of the size wait, so both stages together take about one second at most.
    while (magic == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        magic = s->magic.load(std::memory_order_acquire);
    }
    std::string problem;
    if (magic != SEGMENT_MAGIC)
        problem = "is not a PXB-7342 card segment";
    else if (s->version != SEGMENT_VERSION)
        problem = "has layout version " + std::to_string(s->version) + ", this kit uses " +
                  std::to_string(SEGMENT_VERSION);
    else if (s->size != sizeof(Segment) || s->log_capacity != LOG_CAPACITY)
        problem = "has a layout of another size";
    if (!problem.empty()) {
        unmap_segment(s);
        return {Opened::damaged, nullptr, damaged(card, problem)};
    }
    return {Opened::ok, s, {}};
}

// Makes a fresh segment; missing if another process got there first.
OpenResult create_new(std::string_view card)
{
    std::string name = segment_name(card);
    // O_EXCL lets one process win the name; the others get EEXIST and go on to open_existing().
    Fd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            return {};
        throw CardError(system_error(card, "cannot create"));
    }
    return {Opened::ok, create_segment(fd.get(), card), {}};
}

void check_name(std::string_view card)
{
    if (!valid_card_name(card))
        throw CardError("invalid simulated card name \"" + std::string(card) + "\": " +
                        card_facts::CARD_NAME_RULE);
}

}  // namespace

std::string_view wiring_name(Wiring wiring)
{
    return wiring == Wiring::switches ? "switches" : "loopback";
}

bool valid_base(uint32_t base)
{
    return card_facts::valid_switch_base(base);
}

bool valid_card_name(std::string_view name)
{
    return card_facts::valid_card_name(name.data(), name.size());
}

std::string segment_name(std::string_view card)
{
    return "/pxb7342-" + std::to_string(::geteuid()) + "-" + std::string(card);
}

std::string reset_command(std::string_view card)
{
    if (card == DEFAULT_CARD)
        return "pxbsim reset";
    return "pxbsim --card " + std::string(card) + " reset";
}

Card Card::open(std::string_view name)
{
    check_name(name);
    // A card removed between our two attempts is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A round ends without a result only if the name existed for create_new() but was gone for
        // open_existing().
        OpenResult created = create_new(name);
        if (created.outcome == Opened::ok)
            return Card(std::string(name), created.segment);
        OpenResult existing = open_existing(name);
        if (existing.outcome == Opened::ok)
            return Card(std::string(name), existing.segment);
        if (existing.outcome == Opened::damaged)
            throw CardError(existing.problem);
    }
    throw CardError("simulated card \"" + std::string(name) + "\" keeps vanishing while it is opened");
}

Card Card::reset(std::string_view name)
{
    check_name(name);
    OpenResult existing = open_existing(name);
    // An intact segment is reset in place, so processes that have it mapped keep the same card. A
    // damaged one is unlinked first, and processes still mapping it stay on the old memory.
    if (existing.outcome == Opened::ok) {
        Card card(std::string(name), existing.segment);
        card.power_cycle();
        return card;
    }
    if (existing.outcome == Opened::damaged)
        remove(name);
    return open(name);
}

bool Card::remove(std::string_view name)
{
    check_name(name);
    if (::shm_unlink(segment_name(name).c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw CardError(system_error(name, "cannot remove"));
}

Card::Card(std::string name, Segment* segment) : name_(std::move(name)), segment_(segment) {}

// The source is left with a null segment, so its destructor unmaps nothing; it must not be used
// for port accesses afterwards.
Card::Card(Card&& other) noexcept
    : name_(std::move(other.name_)), segment_(std::exchange(other.segment_, nullptr))
{
}

Card& Card::operator=(Card&& other) noexcept
{
    if (this != &other) {
        unmap_segment(segment_);
        name_ = std::move(other.name_);
        segment_ = std::exchange(other.segment_, nullptr);
    }
    return *this;
}

Card::~Card()
{
    unmap_segment(segment_);
}

uint8_t Card::read(uint16_t port)
{
    Segment& s = *segment_;
    // The subtraction wraps in 16 bits, so a port below the base matches no register: with base
    // 0x2C0, port 0x2BF gives offset 0xFFFF.
    uint16_t offset = static_cast<uint16_t>(port - s.base.load(relaxed));
    uint8_t value = EMPTY_BUS;
    if (offset == OFFSET_DI_PORT0 || offset == OFFSET_DI_PORT1) {
        // In loopback the inputs read the outputs: with 0x12 in output[1] and 0x34 in output[0]
        // the word is 0x1234, so input port 0 reads 0x34 and port 1 reads 0x12.
        uint16_t word = s.wiring.load(relaxed) == static_cast<uint8_t>(Wiring::switches)
                            ? s.switches.load(relaxed)
                            : static_cast<uint16_t>(s.output[1].load(relaxed) << 8 | s.output[0].load(relaxed));
        value = static_cast<uint8_t>(offset == OFFSET_DI_PORT0 ? word : word >> 8);
    }
    bus_log::append(s, false, port, value);
    return value;
}

void Card::write(uint16_t port, uint8_t value)
{
    Segment& s = *segment_;
    uint16_t offset = static_cast<uint16_t>(port - s.base.load(relaxed));
    // Converter bytes come in pairs: the even offset only holds the high byte, and the odd one
    // joins it with the low byte and changes the code. The high byte therefore goes first: 0xFA at
    // offset 2, then 0xBC at offset 3, sets channel 1 to 0xABC.
    if (offset < OFFSET_DO_PORT1) {
        unsigned channel = offset / 2;
        if (offset % 2 == 0) {
            s.da_high[channel].store(value, relaxed);
        } else {
            // A 12-bit converter: code bits 12-15 go nowhere.
            unsigned code = (unsigned{s.da_high[channel].load(relaxed)} << 8 | value) & 0x0FFF;
            s.da_code[channel].store(static_cast<uint16_t>(code), relaxed);
        }
    } else if (offset == OFFSET_DO_PORT1) {
        s.output[1].store(value, relaxed);
    } else if (offset == OFFSET_DO_PORT0) {
        s.output[0].store(value, relaxed);
    }
    bus_log::append(s, true, port, value);
}

CardState Card::state() const
{
    const Segment& s = *segment_;
    CardState state;
    state.base = s.base.load(relaxed);
    for (std::size_t n = 0; n < state.da.size(); ++n)
        state.da[n] = s.da_code[n].load(relaxed);
    state.output_word = static_cast<uint16_t>(s.output[1].load(relaxed) << 8 | s.output[0].load(relaxed));
    state.wiring = s.wiring.load(relaxed) == static_cast<uint8_t>(Wiring::switches) ? Wiring::switches
                                                                                     : Wiring::loopback;
    state.switches = s.switches.load(relaxed);
    // Derived from the values loaded above, so it agrees with the rest of this record even if the
    // card changes meanwhile.
    state.input_word = state.wiring == Wiring::switches ? state.switches : state.output_word;
    return state;
}

void Card::set_switches(uint16_t word)
{
    segment_->switches.store(word, relaxed);
    segment_->wiring.store(static_cast<uint8_t>(Wiring::switches), relaxed);
}

void Card::set_wiring(Wiring wiring)
{
    segment_->wiring.store(static_cast<uint8_t>(wiring), relaxed);
}

void Card::set_base(uint16_t base)
{
    segment_->base.store(base, relaxed);
}

void Card::power_cycle()
{
    power_on(*segment_);
}

LogSlice Card::log_from(uint64_t seq) const
{
    return bus_log::read_from(*segment_, seq);
}

LogSlice Card::log_tail(std::size_t count) const
{
    uint64_t newest = segment_->log_head.load(std::memory_order_acquire) & log_word::HEAD_COUNT_MASK;
    // With newest 10 and count 3 reading starts at 8. With newest 2 and count 5 the unsigned
    // subtraction would wrap, so it starts at 1.
    uint64_t first = newest >= count ? newest - count + 1 : 1;
    LogSlice slice = log_from(first);
    // Entries written since the head was read make the slice longer.
    if (slice.entries.size() > count)
        slice.entries.erase(slice.entries.begin(), slice.entries.end() - static_cast<std::ptrdiff_t>(count));
    // The caller asked for a number of entries, not a starting point, so overwritten ones are no
    // gap to report.
    slice.skipped = 0;
    return slice;
}

}  // namespace sim
