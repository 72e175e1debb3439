// SPDX-License-Identifier: MIT
#include "sim_card.h"

#include "bus_log.h"
#include "card_claim.h"
#include "card_facts.h"
#include "card_segment.h"
#include "card_wake.h"
#include "segment_check.h"
#include "segment_faults.h"
#include "value_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Keeps a simulated card in a shared memory object that several processes map at once, and carries
// out port reads and writes on it. Opening makes the object or maps and checks an existing one;
// the Card then owns the mapping and its claim slot. Accesses reach the segment through current(),
// which from time to time lets follow() see whether the name still leads to the same object, and
// maps the new one if not. Port accesses apply the faults in force and are logged; a changed
// register wakes the card's waiters.
constexpr auto relaxed = std::memory_order_relaxed;

using card_facts::OFFSET_DI_PORT0;
using card_facts::OFFSET_DI_PORT1;
using card_facts::OFFSET_DO_PORT0;
using card_facts::OFFSET_DO_PORT1;
constexpr uint8_t EMPTY_BUS = 0xFF;

// How long an opener waits for another process that is making the segment.
constexpr auto CREATION_GRACE = std::chrono::seconds(1);
// How often a card checks that its name still names its segment, and how
// long a name may name nothing (pxbsim reset removes and makes a damaged
// card) before the card counts as removed.
constexpr int64_t FOLLOW_CHECK_NS = 50'000'000;
constexpr int64_t GONE_GRACE_NS = 250'000'000;
constexpr int64_t MISSING_CHECK_NS = 10'000'000;

// The coarse clock steps by a few milliseconds but is cheap to read, which matters because
// current() reads it on nearly every access. The steps are fine enough for intervals of 10 ms and
// more.
int64_t coarse_now_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// A card's name is its owner's: the segment of one user's card "NAME".
std::string owners_segment_name(uint32_t owner, std::string_view card)
{
    return "/pxb7342-" + std::to_string(owner) + "-" + std::string(card);
}

std::string shm_path(std::string_view card)
{
    return "/dev/shm" + segment_name(card);
}

// Reads errno, so it must be called before anything else can change it.
std::string system_error(std::string_view card, const char* what)
{
    return "simulated card \"" + std::string(card) + "\" (" + shm_path(card) + "): " + what + ": " +
           std::strerror(errno);
}

// Closes the descriptor on every way out, exceptions included. A mapping outlives the descriptor
// it was made from, so the segment stays usable afterwards. Copying is ruled out because two
// owners would close the same number twice.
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

// Serves both a fresh segment, before its magic is set, and a live one in power_cycle(), which
// other processes may be using meanwhile.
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
    for (auto& range : s.da_range)
        range.store(card_facts::DA_UNIPOLAR, relaxed);
    // As a repair this takes the fault lock even from a live process that has held it for over 2
    // s, where an ordinary change would throw. A stopped process therefore cannot block a power
    // cycle.
    segment_faults::change(
        s, [](auto&&) { return std::vector<Fault>{}; }, segment_faults::Writer::repair);
    // Entries of the old epoch are ignored by readers; clearing the ring
    // as well keeps a reader from ever matching one after the epoch wraps.
    for (auto& entry : s.log)
        entry.store(0, relaxed);
    // The head holds the epoch in its upper bits and the number of entries below them. Storing the
    // next epoch alone sets that number to 0, so the log starts again at entry 1. The release
    // store lets a reader that acquires the new head see the cleared ring too.
    uint64_t epoch = (s.log_head.load(relaxed) >> log_word::HEAD_EPOCH_SHIFT) & log_word::EPOCH_MASK;
    uint64_t next_epoch = (epoch + 1) & log_word::EPOCH_MASK;
    s.log_head.store(next_epoch << log_word::HEAD_EPOCH_SHIFT, std::memory_order_release);
    card_wake::changed(s);
    card_wake::logged(s);
}

// The caller owns the mapping and gives it back through unmap_segment.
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
    // The umask can cut the mode given to shm_open; fchmod sets read and write for the owner
    // regardless. ftruncate grows the object with zero bytes, and open_existing takes a magic of 0
    // as a segment still being made.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::ftruncate(fd, sizeof(Segment)) != 0)
        throw CardError(system_error(card, "cannot make the segment"));
    Segment* s = new (map_segment(fd, card)) Segment{};
    s->version = SEGMENT_VERSION;
    s->size = sizeof(Segment);
    s->log_capacity = LOG_CAPACITY;
    power_on(*s);
    // Must stay the last store, with release order: an opener that waits for the magic and then
    // sees it also sees the header and the power-up values complete.
    s->magic.store(SEGMENT_MAGIC, std::memory_order_release);
    return s;
}

std::string damaged(std::string_view card, const std::string& why)
{
    return "simulated card \"" + std::string(card) + "\" is damaged (" + shm_path(card) + " " + why +
           "); run '" + reset_command(card) + "' to make it anew";
}

uint16_t output_latch(const Segment& s)
{
    // Port 1 is the high byte: 0x12 in output[1] and 0x34 in output[0] give 0x1234.
    return static_cast<uint16_t>(s.output[1].load(relaxed) << 8 | s.output[0].load(relaxed));
}

// The input word at the input ports: the lines (the output lines through the
// loopback plug, or the switches) as the card's faults let it read them.
uint16_t input_as_read(const Segment& s, const FaultEffects& faults)
{
    // Any wiring value but switches counts as loopback, as in state(), because the shared byte may
    // hold anything. On the loopback path the output faults are applied to the latch first and the
    // input faults to the result.
    uint16_t lines = s.wiring.load(relaxed) == static_cast<uint8_t>(Wiring::switches)
                         ? s.switches.load(relaxed)
                         : faults.output_lines(output_latch(s));
    return faults.input_word(lines);
}

// Only these outcomes are returned; failures such as a foreign owner or a refused open are thrown
// as CardError.
enum class Opened { ok, missing, damaged };

SegmentIdentity identity_of(const struct stat& st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<uint32_t>(st.st_uid)};
}

// The segment file of the card of that owner.
std::string owners_shm_path(uint32_t owner, std::string_view card)
{
    return "/dev/shm" + owners_segment_name(owner, card);
}

// The segment is set only with ok, and the receiver then owns the mapping. The file data comes
// from the open descriptor, not from the name, so the identity taken from it belongs to the mapped
// object even if the name has moved on.
struct OpenResult {
    Opened outcome = Opened::missing;
    Segment* segment = nullptr;
    std::string problem;
    struct stat file {};
};

// What lies under the card's name when it is no segment file at all: a
// symbolic link or a folder, which shm_open refuses with ELOOP or EINVAL.
std::string not_a_segment_file(std::string_view card)
{
    const std::string path = shm_path(card);
    struct stat st {};
    // lstat describes a symbolic link itself, where stat would describe its target. A regular
    // file, or a name that cannot be examined, gives an empty string, and the caller falls back on
    // the errno text.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    const bool link = S_ISLNK(st.st_mode);
    const char* what = link ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
    std::string text =
        "simulated card \"" + std::string(card) + "\" (" + path + ") is " + what + ", not a card: ";
    if (st.st_uid != ::geteuid())
        return text + "use another card name, or have its owner (uid " + std::to_string(st.st_uid) +
               ") or root remove it";
    return text + "remove it (" + (S_ISDIR(st.st_mode) ? "rm -r " : "rm ") + path +
           ") or use another card name";
}

// Opens an existing segment and checks it; waits briefly for a process that
// is still making it.
OpenResult open_existing(std::string_view card)
{
    std::string name = segment_name(card);
    Fd fd(::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return {};
        const int error = errno;
        if (std::string problem = not_a_segment_file(card); !problem.empty())
            throw CardError(problem);
        errno = error;
        throw CardError(system_error(card, "cannot open"));
    }
    const auto deadline = std::chrono::steady_clock::now() + CREATION_GRACE;
    struct stat st {};
    for (;;) {
        if (::fstat(fd.get(), &st) != 0)
            throw CardError(system_error(card, "fstat"));
        if (st.st_uid != ::geteuid())
            throw CardError("simulated card \"" + std::string(card) + "\" (" + shm_path(card) +
                            ") belongs to uid " + std::to_string(st.st_uid) +
                            ", not to this user: use another card name, or have its owner or root remove "
                            "that file");
        if (st.st_size != 0 || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Mapping a file shorter than the layout would fault on its first use.
    if (std::string problem = segment_size_problem(static_cast<std::size_t>(st.st_size)); !problem.empty())
        return {Opened::damaged, nullptr, damaged(card, problem)};

    Segment* s = map_segment(fd.get(), card);
    uint32_t magic = s->magic.load(std::memory_order_acquire);
    while (magic == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        magic = s->magic.load(std::memory_order_acquire);
    }
    // Marked by remove, which unlinks it next: as good as gone.
    if (magic == SEGMENT_REMOVED) {
        unmap_segment(s);
        return {};
    }
    std::string problem = segment_problem({reinterpret_cast<const std::byte*>(s), sizeof(Segment)});
    if (!problem.empty()) {
        unmap_segment(s);
        return {Opened::damaged, nullptr, damaged(card, problem)};
    }
    return {Opened::ok, s, {}, st};
}

// Makes a fresh segment; missing if another process got there first.
OpenResult create_new(std::string_view card)
{
    std::string name = segment_name(card);
    // O_EXCL makes creation a single step: of several processes that try at once, one gets the
    // object and the others get EEXIST.
    Fd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            return {};
        throw CardError(system_error(card, "cannot create"));
    }
    Segment* s = create_segment(fd.get(), card);
    struct stat st {};
    ::fstat(fd.get(), &st);
    return {Opened::ok, s, {}, st};
}

std::string removed(std::string_view card, uint32_t owner)
{
    return "simulated card \"" + std::string(card) + "\" (" + owners_shm_path(owner, card) +
           ") was removed while in use; run '" + reset_command(card) + "' to make it anew";
}

void check_name(std::string_view card)
{
    if (!valid_card_name(card))
        throw CardError("invalid simulated card name " + quoted_value(card) + ": " +
                        card_facts::CARD_NAME_RULE);
}

}  // namespace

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
    return owners_segment_name(::geteuid(), card);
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
        // Creating comes first, since only the exclusive create settles which process fills in the
        // segment. If the name is taken, the card there is opened; if that one vanishes in
        // between, the outcome is missing and the next round creates again.
        OpenResult created = create_new(name);
        if (created.outcome == Opened::ok) {
            Card card(std::string(name), created.segment, identity_of(created.file));
            card.created_ = true;
            return card;
        }
        OpenResult existing = open_existing(name);
        if (existing.outcome == Opened::ok)
            return Card(std::string(name), existing.segment, identity_of(existing.file));
        if (existing.outcome == Opened::damaged)
            throw CardError(existing.problem);
    }
    throw CardError("simulated card \"" + std::string(name) + "\" keeps vanishing while it is opened");
}

std::optional<Card> Card::open_if_exists(std::string_view name)
{
    check_name(name);
    OpenResult existing = open_existing(name);
    if (existing.outcome == Opened::damaged)
        throw CardError(existing.problem);
    if (existing.outcome == Opened::missing)
        return std::nullopt;
    return Card(std::string(name), existing.segment, identity_of(existing.file));
}

std::vector<std::string> Card::list()
{
    std::vector<std::string> names;
    // shm_open names live in /dev/shm on Linux.
    std::string prefix = segment_name("").substr(1);
    DIR* dir = ::opendir("/dev/shm");
    if (!dir)
        throw CardError(std::string("cannot list /dev/shm: ") + std::strerror(errno));
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view file = entry->d_name;
        // The prefix is the segment name of an empty card name without its slash, pxb7342-1000-
        // for uid 1000. Nothing is opened here, so a damaged card is listed as well.
        if (file.starts_with(prefix) && valid_card_name(file.substr(prefix.size())))
            names.emplace_back(file.substr(prefix.size()));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A sound card is power cycled in place, so processes that have it mapped stay on the same
// segment. A damaged one loses its name and is made anew, and a missing one is simply made.
Card Card::reset(std::string_view name)
{
    check_name(name);
    OpenResult existing = open_existing(name);
    if (existing.outcome == Opened::ok) {
        Card card(std::string(name), existing.segment, identity_of(existing.file));
        card.power_cycle();
        return card;
    }
    bool was_damaged = existing.outcome == Opened::damaged;
    if (was_damaged)
        remove(name);
    Card card = open(name);
    // Stays true only if no card was there before; replacing a damaged card does not count as
    // creating one.
    card.created_ = card.created_ && !was_damaged;
    return card;
}

bool Card::remove(std::string_view name)
{
    check_name(name);
    // Marked first, so that a process that holds the card sees at its next
    // access that it is gone. A file of another size is not mapped: a
    // holder's next access to it is a bus error, which it sees as well.
    if (Fd fd(::shm_open(segment_name(name).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0)); fd.get() >= 0) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_size == static_cast<off_t>(sizeof(Segment))) {
            void* addr = ::mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
            if (addr != MAP_FAILED) {
                static_cast<Segment*>(addr)->magic.store(SEGMENT_REMOVED, std::memory_order_release);
                card_wake::changed(*static_cast<Segment*>(addr));
                ::munmap(addr, sizeof(Segment));
            }
        }
    }
    if (::shm_unlink(segment_name(name).c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw CardError(system_error(name, "cannot remove"));
}

Card::Card(std::string name, Segment* segment, Identity identity) : name_(std::move(name))
{
    map(segment, identity);
}

Card::Card(Card&& other) noexcept
{
    *this = std::move(other);
}

Card& Card::operator=(Card&& other) noexcept
{
    if (this != &other) {
        unmap();
        name_ = std::move(other.name_);
        segment_ = std::exchange(other.segment_, nullptr);
        created_ = other.created_;
        claim_slot_ = std::exchange(other.claim_slot_, -1);
        identity_ = other.identity_;
        next_check_ns_ = other.next_check_ns_;
        missing_since_ns_ = other.missing_since_ns_;
        generation_ = other.generation_;
        follows_name_ = other.follows_name_;
        loss_ = std::move(other.loss_);
    }
    return *this;
}

Card::~Card()
{
    unmap();
}

// Takes ownership of the segment, which must be a mapping of sizeof(Segment) bytes. The claim
// covers that range and is what lost() asks about later.
void Card::map(Segment* segment, Identity identity)
{
    segment_ = segment;
    identity_ = identity;
    claim_slot_ = claim::add(segment, sizeof(Segment));
    next_check_ns_ = coarse_now_ns() + FOLLOW_CHECK_NS;
    missing_since_ns_ = 0;
}

void Card::unmap()
{
    // The claim goes before the mapping: once unmapped, the addresses may be given to something
    // else while the slot still covers them. The exchanges leave -1 and null, so a second call
    // unmaps nothing.
    claim::drop(std::exchange(claim_slot_, -1));
    unmap_segment(std::exchange(segment_, nullptr));
}

bool Card::lost() const
{
    return claim::lost(claim_slot_);
}

Segment& Card::current() const
{
    // The magic shares its cache line with the base that every access reads.
    if (lost() || segment_->magic.load(relaxed) != SEGMENT_MAGIC || coarse_now_ns() >= next_check_ns_)
        follow();
    return *segment_;
}

void Card::follow() const
{
    if (!loss_.empty())
        throw CardError(loss_);
    const int64_t now = coarse_now_ns();
    // Until the card is sound again, every call looks again.
    next_check_ns_ = now;
    // A card that stays with its segment takes its loss for good.
    auto lose = [&](const std::string& line) {
        if (!follows_name_)
            loss_ = line;
        throw CardError(line);
    };
    const uint32_t magic = lost() ? 0 : segment_->magic.load(std::memory_order_acquire);
    if (magic == SEGMENT_REMOVED && !follows_name_)
        lose(removed(name_, identity_.owner));
    if (!lost() && magic != SEGMENT_REMOVED) {
        struct stat st {};
        if (::stat(owners_shm_path(identity_.owner, name_).c_str(), &st) != 0) {
            // Nothing under the name, the segment unlinked by hand: made
            // anew in a moment, or removed.
            if (!follows_name_)
                lose(removed(name_, identity_.owner));
            if (missing_since_ns_ == 0)
                missing_since_ns_ = now;
            if (now - missing_since_ns_ >= GONE_GRACE_NS)
                lose(removed(name_, identity_.owner));
            next_check_ns_ = now + MISSING_CHECK_NS;
            return;
        }
        missing_since_ns_ = 0;
        if (identity_of(st).device == identity_.device && identity_of(st).inode == identity_.inode &&
            st.st_size == static_cast<off_t>(sizeof(Segment))) {
            // Its header changed in place (the magic or layout words): no
            // longer a segment this program can read.
            const std::string problem =
                segment_problem({reinterpret_cast<const std::byte*>(segment_), sizeof(Segment)});
            if (!problem.empty())
                lose(damaged(name_, problem));
            next_check_ns_ = now + FOLLOW_CHECK_NS;
            return;
        }
        if (!follows_name_)
            lose(identity_of(st).inode == identity_.inode && identity_of(st).device == identity_.device
                     ? damaged(name_, segment_size_problem(static_cast<std::size_t>(st.st_size)))
                     : removed(name_, identity_.owner));
    } else if (!follows_name_) {
        // A bus error: the file was cut short under the process.
        struct stat st {};
        if (::stat(owners_shm_path(identity_.owner, name_).c_str(), &st) == 0 &&
            identity_of(st).device == identity_.device && identity_of(st).inode == identity_.inode)
            lose(damaged(name_, segment_size_problem(static_cast<std::size_t>(st.st_size))));
        lose(removed(name_, identity_.owner));
    }
    // A process that became another user since the open cannot open a
    // segment made anew under its owner's name.
    if (identity_.owner != ::geteuid())
        lose(removed(name_, identity_.owner) + " (this process, now uid " + std::to_string(::geteuid()) +
             ", cannot open uid " + std::to_string(identity_.owner) + "'s card again)");
    // Another segment under the name, this one cut or grown, or removed by
    // pxbsim: the card the name names now, if it is a sound one.
    // Waited for once: a caller that goes on calling is answered at once.
    if (missing_since_ns_ == 0)
        missing_since_ns_ = now;
    const int64_t give_up = missing_since_ns_ + GONE_GRACE_NS;
    for (;;) {
        OpenResult opened = open_existing(name_);
        if (opened.outcome == Opened::damaged)
            throw CardError(opened.problem);
        if (opened.outcome == Opened::ok) {
            auto* self = const_cast<Card*>(this);
            self->unmap();
            self->map(opened.segment, identity_of(opened.file));
            ++generation_;
            return;
        }
        if (coarse_now_ns() > give_up)
            throw CardError(removed(name_, identity_.owner));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

uint8_t Card::read(uint16_t port)
{
    for (;;) {
        // After a loss the value is dropped and the read is made again. current() then finds
        // another segment or throws, so the loop does not spin on a dead mapping.
        uint8_t value = read_on(current(), port);
        // A bus error taken over during the access: it goes to the card
        // the name names now.
        if (!lost())
            return value;
    }
}

void Card::write(uint16_t port, uint8_t value)
{
    // A write caught by a loss is repeated in full, so the new segment gets both the value and the
    // log entry.
    do
        write_on(current(), port, value);
    while (lost());
}

uint8_t Card::read_on(Segment& s, uint16_t port)
{
    FaultEffects faults = segment_faults::effects(s);
    // The subtraction wraps in 16 bits: with a base of 0x300, port 0x2FF gives offset 0xFFFF,
    // which is no register, so ports below the base need no test of their own.
    uint16_t offset = static_cast<uint16_t>(port - s.base.load(relaxed));
    uint8_t value = EMPTY_BUS;
    // Only the two input ports answer. Any other port, and an absent card, leaves 0xFF on the bus.
    // Of an input word 0x1234, port 0 gives 0x34 and port 1 gives 0x12.
    if (!faults.absent && (offset == OFFSET_DI_PORT0 || offset == OFFSET_DI_PORT1)) {
        uint16_t word = input_as_read(s, faults);
        value = static_cast<uint8_t>(offset == OFFSET_DI_PORT0 ? word : word >> 8);
    }
    bus_log::append(s, false, port, value);
    return value;
}

void Card::write_on(Segment& s, uint16_t port, uint8_t value)
{
    FaultEffects faults = segment_faults::effects(s);
    uint16_t offset = static_cast<uint16_t>(port - s.base.load(relaxed));
    bool changed = false;
    if (faults.absent) {
        // No card answers: the write goes nowhere.
    } else if (offset < OFFSET_DO_PORT1) {
        // Each channel has two ports, the high byte at the even offset and the low byte at the odd
        // one. The high byte only waits in da_high; the low byte joins the two and sets the code.
        // For channel 1, 0x1A at offset 2 and then 0xBC at offset 3 give 0x0ABC. A low byte alone
        // reuses the last high byte.
        unsigned channel = offset / 2;
        if (faults.da_dead & (1u << channel)) {
            // A dead channel holds its code and takes neither byte.
        } else if (offset % 2 == 0) {
            s.da_high[channel].store(value, relaxed);
        } else {
            // A 12-bit converter: code bits 12-15 go nowhere.
            unsigned code = (unsigned{s.da_high[channel].load(relaxed)} << 8 | value) & 0x0FFF;
            // The exchange stores the code and returns the old one in a single step, so when two
            // processes write the same new code, just one of them sees a change.
            changed = s.da_code[channel].exchange(static_cast<uint16_t>(code), relaxed) != code;
        }
    } else if (offset == OFFSET_DO_PORT1) {
        changed = s.output[1].exchange(value, relaxed) != value;
    } else if (offset == OFFSET_DO_PORT0) {
        changed = s.output[0].exchange(value, relaxed) != value;
    }
    // A write of what a register holds already changes nothing anyone sees.
    if (changed)
        card_wake::changed(s);
    // Logged even if nothing took the write, since the log records the bus access and not its
    // effect.
    bus_log::append(s, true, port, value);
}

// The fields are loaded one by one, so a write by another process in the meantime may show in some
// of them and not in others.
CardState Card::state() const
{
    const Segment& s = current();
    CardState state;
    state.base = s.base.load(relaxed);
    for (std::size_t n = 0; n < state.da.size(); ++n)
        state.da[n] = s.da_code[n].load(relaxed) & 0x0FFF;  // a 12-bit converter, whatever the segment holds
    FaultEffects faults = segment_faults::effects(s);
    state.output_latch = output_latch(s);
    state.output_word = faults.output_lines(state.output_latch);
    state.wiring = s.wiring.load(relaxed) == static_cast<uint8_t>(Wiring::switches) ? Wiring::switches
                                                                                    : Wiring::loopback;
    state.switches = s.switches.load(relaxed);
    // An absent card gives 0xFFFF, the same as two reads of 0xFF from the empty bus.
    state.input_word = faults.absent ? 0xFFFF : input_as_read(s, faults);
    state.faults = segment_faults::list(s);
    for (std::size_t n = 0; n < state.da_ranges.size(); ++n) {
        const uint8_t range = s.da_range[n].load(relaxed);
        // The shared byte may hold a number that is no range; it is then shown as unipolar rather
        // than cast to an invalid enum value.
        state.da_ranges[n] =
            range < card_facts::DA_RANGES ? static_cast<card_facts::DaRange>(range) : card_facts::DA_UNIPOLAR;
    }
    return state;
}

// Also selects the switches as the source of the inputs. flip_switch leaves the wiring alone, so
// under loopback a flip is stored but not seen at the inputs.
void Card::set_switches(uint16_t word)
{
    Segment& s = current();
    s.switches.store(word, relaxed);
    s.wiring.store(static_cast<uint8_t>(Wiring::switches), relaxed);
    card_wake::changed(s);
}

void Card::flip_switch(unsigned bit)
{
    Segment& s = current();
    // The mask keeps the shift within the 16 switches, so bit 17 flips switch 1. The atomic xor
    // keeps both flips when two processes change different switches at once.
    s.switches.fetch_xor(static_cast<uint16_t>(1u << (bit & 15)), relaxed);
    card_wake::changed(s);
}

void Card::set_wiring(Wiring wiring)
{
    Segment& s = current();
    s.wiring.store(static_cast<uint8_t>(wiring), relaxed);
    card_wake::changed(s);
}

// Stores the base as given, so the caller must pass one that valid_base accepts. Port accesses
// load it each time, so a change counts from the next access in every process on this segment.
void Card::set_base(uint16_t base)
{
    Segment& s = current();
    s.base.store(base, relaxed);
    card_wake::changed(s);
}

void Card::set_da_range(int channel, card_facts::DaRange range)
{
    Segment& s = current();
    for (int n = 0; n < 6; ++n)
        if (channel < 0 || channel == n)
            s.da_range[n].store(range, relaxed);
    card_wake::changed(s);
}

void Card::power_cycle()
{
    power_on(current());
}

LogSlice Card::log_from(uint64_t seq) const
{
    return bus_log::read_from(current(), seq);
}

LogSlice Card::log_tail(std::size_t count) const
{
    uint64_t newest = current().log_head.load(std::memory_order_acquire) & log_word::HEAD_COUNT_MASK;
    // Entries are numbered from 1. With 100 entries and a count of 10 the slice starts at 91; with
    // 5 entries it starts at 1, and the test keeps the unsigned subtraction from wrapping.
    uint64_t first = newest >= count ? newest - count + 1 : 1;
    LogSlice slice = log_from(first);
    // Entries written since the head was read make the slice longer.
    if (slice.entries.size() > count)
        slice.entries.erase(slice.entries.begin(), slice.entries.end() - static_cast<std::ptrdiff_t>(count));
    // A tail leaves out older entries on purpose, so none are reported as skipped.
    slice.skipped = 0;
    return slice;
}

}  // namespace sim
