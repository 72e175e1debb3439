// SPDX-License-Identifier: MIT
// The panel's messages on the WebSocket, one JSON object per text message.
//
// From a client (every one may carry "id", an integer 0-2147483647, which
// the answer repeats):
//   {"type":"do","word":W}                     the output word, 0-65535
//   {"type":"do-bit","bit":B,"value":0|1}      one output bit, 0-15
//   {"type":"da","channel":C,"code":N}         D/A channel 0-5, code 0-4095
//   {"type":"fault-add","fault":"di-stuck 3 1"}   simulated card only
//   {"type":"fault-clear","number":N}          simulated card only; "all":true for all
//   {"type":"jumper","channel":C,"range":"uni|bi|current"}  simulated card only; C -1: all
//   {"type":"ping"}                            answered by {"type":"pong"}
// A message that is not one of these, exactly (an unknown or repeated key, a
// value out of range, anything but a flat object), is refused whole: nothing
// of it is carried out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The longest message a client may send, in bytes.
inline constexpr std::size_t MAX_MESSAGE = 4096;

enum class CommandKind { output_word, output_bit, da, fault_add, fault_clear, jumper, ping };

struct Command {
    CommandKind kind = CommandKind::ping;
    std::optional<int64_t> id;
    int channel = 0;   // da, jumper (-1: every channel); the bit of output_bit
    int value = 0;     // the word, the bit's value, the code, the fault's number (0: all)
    std::string text;  // the fault's words; the jumper's range
};

// Whether the command changes the card (a viewer may send only the others).
bool is_write(CommandKind kind);

// The command a message holds, or the one line saying why it holds none
// (in error, which is then not empty).
std::optional<Command> parse_command(std::string_view message, std::string& error);

// text as a JSON string, quotes included; bytes outside printable ASCII as
// \u00XX.
std::string json_string(std::string_view text);
