// SPDX-License-Identifier: MIT
// Any bytes a Modbus client may send, in any pieces, through pxbmodbusd's
// handling (where its requests end, what it does to the card, the reply it
// builds with libmodbus) on a simulated card. Must hold: every request gets
// one reply with its transaction id and unit, either a normal reply or an
// exception 1, 2 or 3 (the card never fails here); an exception leaves the
// card as it was; the D/A codes stay 12-bit; a write the server answered
// normally is on the card, and a read-only client changes nothing.
//
// The input's first byte: bit 0, the client may read only; bits 1-7, the
// size of the pieces the rest arrives in (1-128 bytes).
#include "card_link.h"
#include "frame_check.h"
#include "fuzz_check.h"
#include "private_shm.h"
#include "register_map.h"
#include "sim_card.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Fixture {
    int sockets[2] = {-1, -1};  // the server's end, the client's end
    CardLink* card = nullptr;
    RegisterMap* map = nullptr;
    sim::Card* oracle = nullptr;
};

Fixture& fixture()
{
    static Fixture* f = [] {
        auto* made = new Fixture;
        use_private_shm();
        setenv("PXB7342_CARD", "sim:fuzz", 1);
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, made->sockets) != 0)
            invariant_failed("no socket pair");
        made->card = new CardLink(choose_card(std::nullopt), 0);
        made->map = new RegisterMap(*made->card);
        made->oracle = new sim::Card(sim::Card::open("fuzz"));
        return made;
    }();
    return *f;
}

std::vector<uint8_t> take_reply(int socket)
{
    std::vector<uint8_t> bytes(300);
    const ssize_t got = recv(socket, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

void check_request(Fixture& f, const uint8_t* request, std::size_t size, Access access)
{
    const sim::CardState before = f.oracle->state();
    const Outcome outcome = f.map->serve(f.sockets[0], request, size, access);
    const sim::CardState after = f.oracle->state();
    const std::vector<uint8_t> reply = take_reply(f.sockets[1]);
    const std::string shown = quoted({reinterpret_cast<const char*>(request), size});
    if (!outcome.sent || reply.size() < 9)
        invariant_failed("no whole reply to " + shown);
    if (reply[0] != request[0] || reply[1] != request[1] || reply[6] != request[6])
        invariant_failed("a reply with another transaction or unit to " + shown);
    const uint8_t function = request[7];
    const bool exception = reply[7] == (function | 0x80);
    if (!exception && reply[7] != function)
        invariant_failed("a reply of another function to " + shown);
    if (exception && (outcome.exception < 1 || outcome.exception > 3 || reply[8] != outcome.exception))
        invariant_failed("exception " + std::to_string(reply[8]) + " to " + shown);
    for (uint16_t code : after.da) {
        if (code > 4095)
            invariant_failed("a D/A code above 4095 after " + shown);
    }
    if ((exception || access == Access::read) && !(after == before))
        invariant_failed("the card changed by " + shown);
    if (!exception && function == 0x06 && size == 12) {
        const unsigned address = static_cast<unsigned>(request[8] << 8 | request[9]);
        const unsigned value = static_cast<unsigned>(request[10] << 8 | request[11]);
        const unsigned held = address == 6 ? after.output_latch : after.da[address];
        if (held != value)
            invariant_failed("a write answered but not on the card: " + shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Fixture& f = fixture();
    f.oracle->power_cycle();
    const Access access = data[0] & 1 ? Access::read : Access::write;
    const std::size_t piece = static_cast<std::size_t>(data[0] >> 1) + 1;
    std::array<uint8_t, 260> held{};
    std::size_t count = 0;
    for (std::size_t at = 1; at < size;) {
        const std::size_t take = std::min<std::size_t>({piece, size - at, held.size() - count});
        std::copy(data + at, data + at + take, held.begin() + static_cast<std::ptrdiff_t>(count));
        count += take;
        at += take;
        for (;;) {
            std::size_t frame = 0;
            const FrameCheck check = check_frame(held.data(), count, &frame);
            if (check == FrameCheck::bad)
                return 0;  // the server closes such a connection
            if (check == FrameCheck::incomplete)
                break;
            check_request(f, held.data(), frame, access);
            std::copy(held.begin() + static_cast<std::ptrdiff_t>(frame),
                      held.begin() + static_cast<std::ptrdiff_t>(count), held.begin());
            count -= frame;
        }
    }
    return 0;
}
