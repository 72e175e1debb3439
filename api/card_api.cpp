// SPDX-License-Identifier: MIT
// The C entry points of pxb7342/card.h: each checks its arguments before
// any port access, takes the handle's lock, and turns every failure into an
// error code and this thread's last message. No exception leaves them.
#include "pxb7342/card.h"

#include "card_facts.h"
#include "card_handle.h"
#include "card_open.h"
#include "input_watch.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <string>

// The handle given to C callers owns both parts. Opening makes the card handle first and then the
// watch, which keeps a reference to it; closing deletes them the other way round. Port calls check
// their arguments, run under the handle's lock through on_card and hand whole input words to the
// watch, while waits go to the watch without that lock.
struct pxb7342_card {
    card_api::CardHandle* handle;
    card_api::InputWatch* watch;
};

namespace {

using card_api::Failure;

// One line per thread, so a failure in one thread cannot overwrite the message another is about to
// read. A call that succeeds or times out leaves the old line standing.
thread_local std::string last_error;

int fail(int code, const char* line)
{
    // The copy may allocate and throw, and an exception must not reach a C caller.
    try {
        last_error = line;
    } catch (...) {
        // The code still tells what went wrong.
    }
    return code;
}

// Runs body, which may throw; the error code of what it threw, else OK.
template <typename Body>
int guarded(Body&& body)
{
    try {
        body();
        return PXB7342_OK;
    } catch (const Failure& e) {
        return fail(e.code, e.what());
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base, which would otherwise report it as
        // PXB7342_CARD_UNUSABLE.
        return fail(PXB7342_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return fail(PXB7342_CARD_UNUSABLE, e.what());
    } catch (...) {
        return fail(PXB7342_CARD_UNUSABLE, "unknown failure");
    }
}

// Channel 7 gives "D/A channel 7 is out of range: 0-5". snprintf cuts a longer line to fit the
// buffer, terminator included.
int refuse(int code, const char* what, int value, const char* range)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s %d is out of range: %s", what, value, range);
    return fail(code, line);
}

int no_card()
{
    return fail(PXB7342_BAD_ARGUMENT, "no card handle (NULL)");
}

// Runs body under the handle's lock, which unwinding releases before guarded turns a failure into
// its code. The mutex is not recursive, so body must not call back into an entry point that locks
// the same card.
template <typename Body>
int on_card(pxb7342_card* card, Body&& body)
{
    if (card == nullptr)
        return no_card();
    return guarded([&] {
        std::lock_guard<std::mutex> hold(card->handle->lock());
        body(*card->handle);
    });
}

}  // namespace

namespace {

int open_card(const char* name, const CardSelection* selection, unsigned flags, pxb7342_card** card)
{
    if (card == nullptr)
        return fail(PXB7342_BAD_ARGUMENT, "no place for the card handle (NULL)");
    *card = nullptr;
    // A bit outside the known flags is refused rather than ignored, before anything is opened.
    constexpr unsigned known = PXB7342_OPEN_EXISTING | PXB7342_OPEN_DROP_PRIVILEGES;
    if ((flags & ~known) != 0)
        return fail(PXB7342_BAD_ARGUMENT, "unknown flags given to pxb7342_open");
    pxb7342_card* opened = nullptr;
    int error = guarded([&] {
        card_api::OpenRequest request;
        if (name != nullptr)
            request.name = name;
        if (selection != nullptr)
            request.selection = *selection;
        request.existing_only = (flags & PXB7342_OPEN_EXISTING) != 0;
        request.drop_privileges = (flags & PXB7342_OPEN_DROP_PRIVILEGES) != 0;
        // Both pointers start null, so the cleanup below can delete the handle even when it was
        // CardHandle::open that threw.
        opened = new pxb7342_card{nullptr, nullptr};
        try {
            opened->handle = card_api::CardHandle::open(request);
            opened->watch = new card_api::InputWatch(*opened->handle);
        } catch (...) {
            delete opened->handle;
            delete opened;
            // Cleared so that the caller's pointer is set to null below, not to freed memory; the
            // rethrow lets guarded choose the error code.
            opened = nullptr;
            throw;
        }
    });
    *card = opened;
    return error;
}

}  // namespace

int pxb7342_open(const char* name, unsigned flags, pxb7342_card** card)
{
    return open_card(name, nullptr, flags, card);
}

int pxb7342_open_selected(const CardSelection& selection, unsigned flags, pxb7342_card** card)
{
    // The selection's existing_only joins the flags here, so either of the two is enough to ask
    // for an existing card.
    return open_card(nullptr, &selection,
                     flags | (selection.existing_only ? unsigned{PXB7342_OPEN_EXISTING} : 0u), card);
}

int pxb7342_answering(pxb7342_card* card, std::optional<std::string>* why)
{
    return on_card(card, [&](card_api::CardHandle& h) { *why = h.why_not_answering(); });
}

int pxb7342_on_simulated_side(pxb7342_card* card, const std::function<void(card_layer::SimulatedSide&)>& use)
{
    return on_card(card, [&](card_api::CardHandle& h) {
        card_layer::SimulatedSide* side = h.simulated_side();
        if (side == nullptr) {
            std::string line = h.name();
            line += ": not a simulated card";
            // Thrown rather than returned, so that guarded records the line and the code after the
            // lock is released.
            throw Failure(PXB7342_BAD_ARGUMENT, line);
        }
        use(*side);
    });
}

void pxb7342_close(pxb7342_card* card)
{
    if (card == nullptr)
        return;
    // The watch goes first: its destructor joins the watcher thread, which may still be using the
    // handle until then. No lock is taken, so no other call on this card may be running.
    delete card->watch;
    delete card->handle;
    delete card;
}

int pxb7342_da_write(pxb7342_card* card, int channel, int code)
{
    if (card == nullptr)
        return no_card();
    if (channel < 0 || channel >= card_facts::DA_CHANNELS)
        return refuse(PXB7342_BAD_DA_CHANNEL, "D/A channel", channel, "0-5");
    if (code < 0 || code > 4095)
        return refuse(PXB7342_BAD_VALUE, "D/A code", code, "0-4095");
    return on_card(card, [&](card_api::CardHandle& h) {
        // The high byte goes to the channel's own offset and the low byte to the next one: code
        // 3000 is 0x0BB8, written as 0x0B and then 0xB8. One lock spans both writes, so another
        // thread's call cannot fall between them.
        const uint16_t high = card_facts::da_high_offset(channel);
        h.write(high, static_cast<uint8_t>(code >> 8));
        h.write(static_cast<uint16_t>(high + 1), static_cast<uint8_t>(code & 0xFF));
    });
}

int pxb7342_do_write(pxb7342_card* card, int word)
{
    if (card == nullptr)
        return no_card();
    // The parameter is an int so that a value such as 0x10000 is refused here instead of being cut
    // to 0 on the way in.
    if (word < 0 || word > 0xFFFF)
        return refuse(PXB7342_BAD_VALUE, "output word", word, "0-0xFFFF");
    return on_card(card, [&](card_api::CardHandle& h) {
        // Port 0 takes bits 0-7 and port 1 bits 8-15: 0x1234 is written as 0x34 and then 0x12.
        h.write(card_facts::OFFSET_DO_PORT0, static_cast<uint8_t>(word & 0xFF));
        h.write(card_facts::OFFSET_DO_PORT1, static_cast<uint8_t>(word >> 8));
    });
}

int pxb7342_do_write_port(pxb7342_card* card, int port, int byte)
{
    if (card == nullptr)
        return no_card();
    if (port != 0 && port != 1)
        return refuse(PXB7342_BAD_PORT, "output port", port, "0-1");
    if (byte < 0 || byte > 0xFF)
        return refuse(PXB7342_BAD_VALUE, "output byte", byte, "0-0xFF");
    return on_card(card, [&](card_api::CardHandle& h) {
        h.write(port == 0 ? card_facts::OFFSET_DO_PORT0 : card_facts::OFFSET_DO_PORT1,
                static_cast<uint8_t>(byte));
    });
}

int pxb7342_di_read(pxb7342_card* card, uint16_t* word)
{
    if (card == nullptr)
        return no_card();
    if (word == nullptr)
        return fail(PXB7342_BAD_ARGUMENT, "no place for the input word (NULL)");
    return on_card(card, [&](card_api::CardHandle& h) {
        const uint8_t low = h.read(card_facts::OFFSET_DI_PORT0);
        const uint8_t high = h.read(card_facts::OFFSET_DI_PORT1);
        *word = static_cast<uint16_t>(high << 8 | low);
        // Handed in while the handle's lock is still held, which keeps the words in the order they
        // were read. If either read throws, neither the caller's word nor the watch changes.
        card->watch->caller_read(*word);
    });
}

int pxb7342_di_wait(pxb7342_card* card, uint16_t last_word, int timeout_ms, uint16_t* word)
{
    if (card == nullptr)
        return no_card();
    if (word == nullptr)
        return fail(PXB7342_BAD_ARGUMENT, "no place for the input word (NULL)");
    bool changed = false;
    // The watch takes the handle's lock for its reads only, never while it
    // waits: the handle's other calls go on meanwhile.
    const int error = guarded([&] { changed = card->watch->wait(last_word, timeout_ms, *word); });
    if (error != PXB7342_OK)
        return error;
    // The word is filled in on a timeout too. A timeout records no message, and a look with
    // timeout_ms 0 that finds the word unchanged ends here as well.
    return changed ? PXB7342_OK : PXB7342_TIMEOUT;
}

// Errors come back negated, to keep them apart from a descriptor, which is 0 or more. The watch
// owns the descriptor and closes it in pxb7342_close, so the caller must not close it.
int pxb7342_event_fd(pxb7342_card* card)
{
    if (card == nullptr)
        return -no_card();
    int fd = -1;
    const int error = guarded([&] { fd = card->watch->event_fd(); });
    return error == PXB7342_OK ? fd : -error;
}

// Gives what the watch has recorded, without a port access or the handle's lock.
int pxb7342_di_change_time(pxb7342_card* card, uint64_t* monotonic_ns)
{
    if (card == nullptr)
        return no_card();
    if (monotonic_ns == nullptr)
        return fail(PXB7342_BAD_ARGUMENT, "no place for the time (NULL)");
    *monotonic_ns = card->watch->change_time();
    return PXB7342_OK;
}

int pxb7342_di_read_bit(pxb7342_card* card, int bit, int* value)
{
    if (card == nullptr)
        return no_card();
    if (bit < 0 || bit > 15)
        return refuse(PXB7342_BAD_DI_BIT, "input bit", bit, "0-15");
    if (value == nullptr)
        return fail(PXB7342_BAD_ARGUMENT, "no place for the bit's value (NULL)");
    // Only the port holding the bit is read: bit 11 is bit 3 of port 1. Half a word is not handed
    // to the watch, so this call does not make the event descriptor unreadable again as
    // pxb7342_di_read does.
    return on_card(card, [&](card_api::CardHandle& h) {
        const uint8_t byte = h.read(bit < 8 ? card_facts::OFFSET_DI_PORT0 : card_facts::OFFSET_DI_PORT1);
        *value = (byte >> (bit % 8)) & 1;
    });
}

int pxb7342_power_cycle(pxb7342_card* card)
{
    return on_card(card, [](card_api::CardHandle& h) { h.power_cycle(); });
}

// A word is 0 to 65535 and fits an int32_t, so a negative result can only be an error code. A null
// card is caught by pxb7342_di_read.
int32_t pxb7342_di_value(pxb7342_card* card)
{
    uint16_t word = 0;
    const int error = pxb7342_di_read(card, &word);
    return error == PXB7342_OK ? int32_t{word} : -error;
}

int32_t pxb7342_di_bit_value(pxb7342_card* card, int bit)
{
    int value = 0;
    const int error = pxb7342_di_read_bit(card, bit, &value);
    return error == PXB7342_OK ? value : -error;
}

// The pointer leads into the card's own string and must not be used after pxb7342_close.
const char* pxb7342_card_name(const pxb7342_card* card)
{
    return card ? card->handle->name().c_str() : "";
}

int pxb7342_created(const pxb7342_card* card)
{
    return card && card->handle->created() ? 1 : 0;
}

unsigned pxb7342_privileges(const pxb7342_card* card)
{
    return card ? card->handle->privileges() : 0u;
}

// The pointer is good until this thread's next failing call, which rewrites the string behind it.
const char* pxb7342_last_error(void)
{
    return last_error.c_str();
}

// Takes the code as the int calls return it; a negative result of pxb7342_di_value or
// pxb7342_event_fd has to be negated first, or it ends at the default.
const char* pxb7342_error_text(int error)
{
    switch (error) {
    case PXB7342_OK:
        return "no error";
    case PXB7342_BAD_PORT:
        return "bad digital port";
    case PXB7342_BAD_DA_CHANNEL:
        return "bad D/A channel";
    case PXB7342_BAD_DI_BIT:
        return "bad input bit";
    case PXB7342_BAD_VALUE:
        return "value out of range";
    case PXB7342_BAD_ARGUMENT:
        return "bad argument";
    case PXB7342_BAD_CARD_NAME:
        return "bad card name";
    case PXB7342_NO_SUCH_CARD:
        return "no such simulated card";
    case PXB7342_CARD_UNUSABLE:
        return "card cannot be used";
    case PXB7342_NO_PERMISSION:
        return "no permission for the card's ports";
    case PXB7342_PRIVILEGE_ERROR:
        return "privileges could not be given up";
    case PXB7342_CARD_LOST:
        return "card lost";
    case PXB7342_NO_MEMORY:
        return "out of memory";
    case PXB7342_TIMEOUT:
        return "inputs unchanged within the time given";
    default:
        return "unknown error";
    }
}
