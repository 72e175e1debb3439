// SPDX-License-Identifier: MIT
// Any bytes a WebSocket client of pxbwebd may send as one message, through
// its message parser. Must hold: a message is either one command whose
// values are all in range for its kind, or refused with one line of
// printable ASCII saying why; a message above the size limit is refused;
// and any ASCII text, written as a JSON string by the server's own writer,
// reads back as itself.
#include "fuzz_check.h"
#include "message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check_ranges(const Command& c, std::string_view input)
{
    bool ok = true;
    switch (c.kind) {
    case CommandKind::output_word:
        ok = c.value >= 0 && c.value <= 0xFFFF;
        break;
    case CommandKind::output_bit:
        ok = c.channel >= 0 && c.channel <= 15 && (c.value == 0 || c.value == 1);
        break;
    case CommandKind::da:
        ok = c.channel >= 0 && c.channel <= 5 && c.value >= 0 && c.value <= 4095;
        break;
    case CommandKind::fault_clear:
        ok = c.value >= 0 && c.value <= 16;
        break;
    case CommandKind::jumper:
        ok = c.channel >= -1 && c.channel <= 5;
        break;
    case CommandKind::fault_add:
    case CommandKind::ping:
        break;
    }
    if (c.id && (*c.id < 0 || *c.id > 2147483647))
        ok = false;
    if (!ok)
        invariant_failed("a command out of range from " + quoted(input));
    if (input.size() > MAX_MESSAGE)
        invariant_failed("a message above the limit was taken: " + quoted(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const std::optional<Command> command = parse_command(input, error)) {
        if (!error.empty())
            invariant_failed("a command with an error from " + quoted(input));
        check_ranges(*command, input);
    } else {
        if (error.empty() || error.size() > 300)
            invariant_failed("a refusal without a one-line reason for " + quoted(input));
        for (const char ch : error)
            if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E)
                invariant_failed("a reason with a control byte for " + quoted(input) + ": " + quoted(error));
    }

    // The server's writer and the reader agree on ASCII text.
    std::string text;
    for (const char ch : input.substr(0, 200))
        if (static_cast<unsigned char>(ch) < 0x80)
            text += ch;
    const std::string message = "{\"type\":\"fault-add\",\"fault\":" + json_string(text) + "}";
    const std::optional<Command> back = parse_command(message, error);
    if (!back || back->kind != CommandKind::fault_add || back->text != text)
        invariant_failed("json_string does not read back: " + quoted(text) + " (" + error + ")");
    return 0;
}
