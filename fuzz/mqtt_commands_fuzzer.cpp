// SPDX-License-Identifier: MIT
// Any payload an MQTT client may send to pxbmqttd's set/ commands, and any
// name or verdict it may be handed, through the agent's checks. Must hold: a
// value taken is finite, whole where it is a code or word, volts or mA only
// for a D/A channel; a payload of plain decimal digits is that number; a
// name taken holds no wildcard, level separator or control byte; the agent's
// own JSON strings are JSON; whether text is JSON does not change with the
// whitespace around it.
//
// The input's first byte picks the command: 0 set/do, 1 set/do/<bit>, 2
// set/da/<n>.
#include "fuzz_check.h"
#include "payload.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace mqtt_agent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const CommandTarget target = static_cast<CommandTarget>(data[0] % 3);
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto parsed = parse_command(target, payload);
    if (const CommandValue* value = std::get_if<CommandValue>(&parsed)) {
        if (!std::isfinite(value->value))
            invariant_failed("a value that is not finite from " + quoted(payload));
        if (value->kind == CommandValue::Kind::number && value->value != std::floor(value->value))
            invariant_failed("a code or word with a fraction from " + quoted(payload));
        if (value->kind != CommandValue::Kind::number && target != CommandTarget::da)
            invariant_failed("volts or mA for an output from " + quoted(payload));
    } else if (std::get<std::string>(parsed).empty()) {
        invariant_failed("a refusal without a reason for " + quoted(payload));
    }
    if (!payload.empty() && payload.size() <= 9 &&
        payload.find_first_not_of("0123456789") == std::string_view::npos &&
        (payload.size() == 1 || payload[0] != '0')) {
        const CommandValue* value = std::get_if<CommandValue>(&parsed);
        if (value == nullptr || value->value != std::stod(std::string(payload)))
            invariant_failed("the digits " + quoted(payload) + " are not read as their number");
    }

    if (name_problem(payload).empty() && payload.find_first_of("+#/$ \t\r\n") != std::string_view::npos)
        invariant_failed("the name " + quoted(payload) + " was taken");
    for (unsigned char c : payload) {
        if (name_problem(payload).empty() && (c < 0x20 || c >= 0x7F))
            invariant_failed("the name " + quoted(payload) + " with a control byte was taken");
    }

    if (!json_problem(json_quoted(payload)).empty())
        invariant_failed("json_quoted(" + quoted(payload) + ") is not JSON");
    const bool json = json_problem(payload).empty();
    if (json != json_problem(" \n" + std::string(payload) + "\t ").empty())
        invariant_failed("whitespace around " + quoted(payload) + " changes whether it is JSON");
    if (json && is_json_object(payload)) {
        // The serial a verdict names is a plain string of that object.
        if (const auto serial = json_string_member(payload, "serial");
            serial && serial->find('"') != std::string::npos)
            invariant_failed("a serial with a quote out of " + quoted(payload));
    }
    return 0;
}
