// SPDX-License-Identifier: MIT
// Any payload a Sparkplug host may send to pxbmqttd --sparkplug as NCMD or
// DCMD, through the agent's decoders. Must hold: no crash or leak on any
// bytes; a refusal says why; a DCMD taken holds at least one write, each to
// the output word or a D/A channel 0-5, with a finite value, whole where it
// is a code or a word, volts or mA only for a D/A channel, and the metric
// named for the log line.
//
// The input's first byte picks the command: even NCMD, odd DCMD.
#include "fuzz_check.h"
#include "sparkplug.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using mqtt_agent::CommandTarget;
using mqtt_agent::CommandValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const auto decoded = sparkplug::decode_node_command(payload);
        if (const std::string* error = std::get_if<std::string>(&decoded); error && error->empty())
            invariant_failed("an NCMD refused without a reason");
        return 0;
    }
    const auto decoded = sparkplug::decode_device_command(payload);
    if (const std::string* error = std::get_if<std::string>(&decoded)) {
        if (error->empty())
            invariant_failed("a DCMD refused without a reason");
        return 0;
    }
    const auto& writes = std::get<std::vector<sparkplug::Write>>(decoded);
    if (writes.empty())
        invariant_failed("a DCMD taken with no write");
    for (const sparkplug::Write& w : writes) {
        if (w.metric.empty())
            invariant_failed("a write without its metric's name");
        if (w.target != CommandTarget::word && w.target != CommandTarget::da)
            invariant_failed("a write to neither the outputs nor a D/A channel: " + w.metric);
        if (w.target == CommandTarget::da && (w.channel < 0 || w.channel > 5))
            invariant_failed("a D/A channel out of 0-5: " + w.metric);
        if (!std::isfinite(w.value.value))
            invariant_failed("a value that is not finite for " + w.metric);
        if (w.value.kind == CommandValue::Kind::number && w.value.value != std::floor(w.value.value))
            invariant_failed("a code or word with a fraction for " + w.metric);
        if (w.value.kind != CommandValue::Kind::number && w.target != CommandTarget::da)
            invariant_failed("volts or mA for the outputs: " + w.metric);
    }
    return 0;
}
