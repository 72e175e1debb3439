// SPDX-License-Identifier: MIT
// What the agent reads from the network and from station scripts, checked
// before anything is done with it: topic names, command payloads (JSON or a
// bare number), and the verdicts handed to publish-result. Plain functions
// on bytes, for the fuzz target as much as for the agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mqtt_agent {

// A station, card or serial name as a topic level: 1-64 of A-Z a-z 0-9 . _ -
// (no '+', '#', '/', '$', spaces or control bytes), not "." or "..". Empty
// when good, else why not, in a few words.
std::string name_problem(std::string_view name);
// A topic prefix: one or more such names joined by '/'.
std::string prefix_problem(std::string_view prefix);

// The value a command carries.
struct CommandValue {
    enum class Kind { number, volts, milliamps } kind = Kind::number;
    double value = 0;  // a whole number for Kind::number
};

// The payload of set/do, set/do/<bit> or set/da/<n>:
//   a bare number: 1234, 0x4D2 (set/do/<bit> also true, false, on, off);
//   a JSON number or boolean;
//   a JSON object with one key: {"word":N} (set/do), {"value":N} (a bit),
//   {"code":N}, {"volts":V} or {"mA":I} (set/da/<n>); "value" everywhere.
// Whitespace around is allowed. Which keys are allowed is the caller's;
// this reads them all. Returns the value, or why the payload is none.
enum class CommandTarget { word, bit, da };
std::variant<CommandValue, std::string> parse_command(CommandTarget target, std::string_view payload);

// Whether text is one well-formed JSON value (RFC 8259), nested at most
// 64 deep; empty when it is, else why not.
std::string json_problem(std::string_view text);
// Whether it is a JSON object, well-formed.
bool is_json_object(std::string_view text);
// The string value of a top-level key of a JSON object, if it has one that
// is a plain string (no escapes); for the serial in a verdict.
std::optional<std::string> json_string_member(std::string_view object, std::string_view key);

// The UTC time now, "2027-01-04T14:05:12.345Z".
std::string utc_time_text();

// text as a JSON string, quotes included.
std::string json_quoted(std::string_view text);

}  // namespace mqtt_agent
