// SPDX-License-Identifier: MIT
// Where a Modbus TCP request ends in the bytes a client has sent so far.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FrameCheck {
    incomplete,  // more bytes are needed
    whole,       // a whole request of *size bytes starts the bytes
    bad,         // not a Modbus TCP request: protocol id not 0, length not 2-254
};

// held: how many bytes there are. The header's length counts the unit byte
// and the PDU, so a request is 8 to 260 bytes long.
inline FrameCheck check_frame(const uint8_t* bytes, std::size_t held, std::size_t* size)
{
    if (held < 7)
        return FrameCheck::incomplete;
    const unsigned protocol = static_cast<unsigned>(bytes[2] << 8 | bytes[3]);
    const unsigned length = static_cast<unsigned>(bytes[4] << 8 | bytes[5]);
    if (protocol != 0 || length < 2 || length > 254)
        return FrameCheck::bad;
    *size = 6 + length;
    return held >= *size ? FrameCheck::whole : FrameCheck::incomplete;
}
