// SPDX-License-Identifier: MIT
#include "sparkplug.h"

#include "sparkplug_b.pb-c.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace sparkplug {

namespace {

using mqtt_agent::CommandTarget;
using mqtt_agent::CommandValue;
using PbMetric = Pxb__Sparkplug__Payload__Metric;
using PbPayload = Pxb__Sparkplug__Payload;

// Translates between the card's state and Sparkplug B protobuf payloads, in both directions.
// Outgoing, device_metrics builds one ordered list from a DeviceState, and Node packs it whole for
// a birth or only the changed entries for data. Incoming, the decode functions unpack bytes from
// the network and return either typed commands or the reason for refusal. Node remembers the
// sequence numbers and what the last device birth announced, so calls follow an order:
// new_session, node_birth, device_birth, then device_data, with needs_device_birth asked before
// it. Sending is left to the caller.
constexpr uint64_t ALIAS_REBIRTH = 1;
constexpr uint64_t ALIAS_BD_SEQ = 2;
// The read-only metrics occupy 10 up to 35, the sixteen input bits being 20 to 35.
// decode_device_command tests for exactly that span, so a writable metric must get its alias
// outside it.
constexpr uint64_t ALIAS_STATE = 10;
constexpr uint64_t ALIAS_FAULTS = 11;
constexpr uint64_t ALIAS_INPUT_WORD = 12;
constexpr uint64_t ALIAS_INPUT_BIT0 = 20;
constexpr uint64_t ALIAS_OUTPUT_WORD = 40;
constexpr uint64_t ALIAS_DA0 = 50;  // + 3N: Code; +1 Volts; +2 mA

constexpr const char* REBIRTH = "Node Control/Rebirth";
constexpr const char* OUTPUT_WORD = "Outputs/Word";

}  // namespace

// A metric as the agent sends it: one plain value or none.
struct Node::Metric {
    std::string name;
    uint64_t alias = 0;
    uint32_t datatype = PXB__SPARKPLUG__DATA_TYPE__Unknown;
    uint64_t timestamp = 0;
    // The order of the alternatives is part of the code: said and pack both switch on the index,
    // so a type put in the middle would shift their cases. The empty alternative, index 0, is sent
    // as null.
    std::variant<std::monostate, uint32_t, uint64_t, float, bool, std::string> value;

    // The value as text, to tell whether it changed. Appended, not
    // `"i" + text`: GCC 12 at -O3 sees an overlap that cannot be in the
    // insert at the front (-Wrestrict, GCC bug 105329).
    std::string said() const
    {
        std::string text;
        // The letter in front keeps types apart: the string "null" gives "snull" and cannot be
        // taken for a missing value. The timestamp is left out, so a newer time alone is no
        // change.
        switch (value.index()) {
        case 1:
            text = "i";
            text += std::to_string(std::get<uint32_t>(value));
            return text;
        case 2:
            text = "l";
            text += std::to_string(std::get<uint64_t>(value));
            return text;
        case 3: {
            char number[32];
            // Nine significant digits are enough to tell any two different float values apart, so
            // no change is lost in the text.
            std::snprintf(number, sizeof number, "f%.9g", static_cast<double>(std::get<float>(value)));
            return number;
        }
        case 4:
            return std::get<bool>(value) ? "true" : "false";
        case 5:
            text = "s";
            text += std::get<std::string>(value);
            return text;
        default:
            return "null";
        }
    }
};

namespace {

using Metric = Node::Metric;

// Three aliases per channel, with which 0 for Code, 1 for Volts and 2 for mA. Channel 3 in mA is
// 50 + 9 + 2 = 61; decode_device_command reverses this with a division and a remainder by 3.
uint64_t da_alias(int channel, int which)
{
    return ALIAS_DA0 + static_cast<uint64_t>(channel) * 3 + static_cast<uint64_t>(which);
}

std::string da_name(int channel, const char* what)
{
    return "DA/" + std::to_string(channel) + "/" + what;
}

Metric uint16_metric(std::string name, uint64_t alias, std::optional<uint16_t> value, uint64_t at)
{
    Metric m{std::move(name), alias, PXB__SPARKPLUG__DATA_TYPE__UInt16, at, {}};
    // The type is spelled out because a uint16_t would fit both integer alternatives of the
    // variant. Without a value the metric stays empty and goes out as null.
    if (value)
        m.value = uint32_t{*value};
    return m;
}

// The device's metrics in birth order.
std::vector<Metric> device_metrics(const DeviceState& s, uint64_t now_ms)
{
    std::vector<Metric> out;
    out.push_back({"Card/State", ALIAS_STATE, PXB__SPARKPLUG__DATA_TYPE__String, now_ms, s.state});
    out.push_back({"Card/Faults", ALIAS_FAULTS, PXB__SPARKPLUG__DATA_TYPE__String, now_ms, s.faults});
    // The inputs carry the time at which they were seen; 0 means no such time is known, and the
    // present one stands in.
    const uint64_t seen = s.inputs_ms != 0 ? s.inputs_ms : now_ms;
    out.push_back(uint16_metric("Inputs/Word", ALIAS_INPUT_WORD, s.inputs, seen));
    for (int bit = 0; bit < 16; ++bit) {
        Metric m{"Inputs/DI" + std::to_string(bit),
                 ALIAS_INPUT_BIT0 + static_cast<uint64_t>(bit),
                 PXB__SPARKPLUG__DATA_TYPE__Boolean,
                 seen,
                 {}};
        // While the input word is unknown, all sixteen bits are null and not false. For a word of
        // 0x8001, DI0 and DI15 are true.
        if (s.inputs)
            m.value = ((*s.inputs >> bit) & 1u) != 0;
        out.push_back(std::move(m));
    }
    out.push_back(uint16_metric(OUTPUT_WORD, ALIAS_OUTPUT_WORD, s.outputs, now_ms));
    for (int n = 0; n < card_facts::DA_CHANNELS; ++n) {
        const std::optional<uint16_t> code = s.da[static_cast<std::size_t>(n)];
        const card_facts::DaRange range = s.ranges[static_cast<std::size_t>(n)];
        out.push_back(uint16_metric(da_name(n, "Code"), da_alias(n, 0), code, now_ms));
        const bool current = range == card_facts::DA_CURRENT;
        // The jumper decides both name and alias, so a channel has either a Volts or a mA metric
        // beside its Code. The number of entries stays the same, which is why needs_device_birth
        // has to compare aliases as well as sizes.
        Metric value{da_name(n, current ? "mA" : "Volts"),
                     da_alias(n, current ? 2 : 1),
                     PXB__SPARKPLUG__DATA_TYPE__Float,
                     now_ms,
                     {}};
        if (code)
            value.value = static_cast<float>(card_facts::da_meter_value(*code, range));
        out.push_back(std::move(value));
    }
    return out;
}

// Packs metrics (named in a birth, by alias alone in data) into a payload.
std::string pack(const std::vector<const Metric*>& metrics, bool named, uint64_t now_ms,
                 std::optional<uint64_t> seq)
{
    // Sized in full at the start and not grown afterwards, because pointers keeps addresses of its
    // elements. Names and strings are borrowed from metrics too, so those must live until the
    // packing is done.
    std::vector<PbMetric> pb(metrics.size());
    std::vector<PbMetric*> pointers;
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        const Metric& m = *metrics[i];
        PbMetric& p = pb[i];
        pxb__sparkplug__payload__metric__init(&p);
        if (named)
            p.name = const_cast<char*>(m.name.c_str());
        p.has_alias = true;
        p.alias = m.alias;
        p.has_timestamp = true;
        p.timestamp = m.timestamp;
        // The data type goes with the name into births only; in data messages a receiver finds
        // both through the alias that the birth announced.
        if (named) {
            p.has_datatype = true;
            p.datatype = m.datatype;
        }
        switch (m.value.index()) {
        case 1:
            p.value_case = PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE;
            p.int_value = std::get<uint32_t>(m.value);
            break;
        case 2:
            p.value_case = PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE;
            p.long_value = std::get<uint64_t>(m.value);
            break;
        case 3:
            p.value_case = PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_FLOAT_VALUE;
            p.float_value = std::get<float>(m.value);
            break;
        case 4:
            p.value_case = PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
            p.boolean_value = std::get<bool>(m.value);
            break;
        case 5:
            p.value_case = PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_STRING_VALUE;
            p.string_value = const_cast<char*>(std::get<std::string>(m.value).c_str());
            break;
        default:
            p.has_is_null = true;
            p.is_null = true;
            break;
        }
        pointers.push_back(&p);
    }
    PbPayload payload;
    pxb__sparkplug__payload__init(&payload);
    payload.has_timestamp = true;
    payload.timestamp = now_ms;
    payload.n_metrics = pointers.size();
    payload.metrics = pointers.data();
    if (seq) {
        payload.has_seq = true;
        payload.seq = *seq;
    }
    // The pack call writes without being told a size, so the string is first given exactly the
    // length that the library computed for this payload.
    std::string bytes(pxb__sparkplug__payload__get_packed_size(&payload), '\0');
    pxb__sparkplug__payload__pack(&payload, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

// The null allocator selects the library's default one, the same that unpack asked for; memory
// must be returned to the allocator it came from.
struct PayloadFree {
    void operator()(PbPayload* p) const { pxb__sparkplug__payload__free_unpacked(p, nullptr); }
};
using Unpacked = std::unique_ptr<PbPayload, PayloadFree>;

std::variant<Unpacked, std::string> unpack(std::string_view bytes)
{
    // The length is tested before the parser sees the bytes, which bounds the work and memory one
    // message can cost.
    if (bytes.size() > MAX_COMMAND)
        return "the payload is longer than " + std::to_string(MAX_COMMAND) + " bytes";
    Unpacked payload(pxb__sparkplug__payload__unpack(nullptr, bytes.size(),
                                                     reinterpret_cast<const uint8_t*>(bytes.data())));
    if (!payload)
        return std::string("the payload is no Sparkplug B payload (protobuf)");
    if (payload->n_metrics == 0)
        return std::string("the payload has no metrics");
    return payload;
}

// How a command's metric is called in a log line.
std::string metric_label(const PbMetric& m)
{
    // The name comes from the network, so it is put in JSON quotes to stand apart from the message
    // text around it.
    if (m.name != nullptr)
        return mqtt_agent::json_quoted(m.name);
    if (m.has_alias)
        return "alias " + std::to_string(m.alias);
    return "a metric without name or alias";
}

// The number a metric carries: signed where its data type says so.
std::optional<double> metric_number(const PbMetric& m)
{
    const uint32_t type = m.has_datatype ? m.datatype : 0;
    switch (m.value_case) {
    case PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_INT_VALUE:
        if (type == PXB__SPARKPLUG__DATA_TYPE__Int8 || type == PXB__SPARKPLUG__DATA_TYPE__Int16 ||
            type == PXB__SPARKPLUG__DATA_TYPE__Int32)
            return static_cast<double>(static_cast<int32_t>(m.int_value));
        return static_cast<double>(m.int_value);
    case PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_LONG_VALUE:
        if (type == PXB__SPARKPLUG__DATA_TYPE__Int64)
            return static_cast<double>(static_cast<int64_t>(m.long_value));
        return static_cast<double>(m.long_value);
    case PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_FLOAT_VALUE:
        return static_cast<double>(m.float_value);
    case PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE:
        return m.double_value;
    default:
        return std::nullopt;
    }
}

}  // namespace

std::variant<NodeCommand, std::string> decode_node_command(std::string_view bytes)
{
    std::variant<Unpacked, std::string> unpacked = unpack(bytes);
    if (std::string* error = std::get_if<std::string>(&unpacked))
        return *error;
    const PbPayload& payload = *std::get<Unpacked>(unpacked);
    NodeCommand command;
    for (std::size_t i = 0; i < payload.n_metrics; ++i) {
        const PbMetric& m = *payload.metrics[i];
        // A name decides alone when there is one; the alias is looked at only without it. Foreign
        // metrics are listed in ignored and do not fail the command, unlike in
        // decode_device_command.
        const bool rebirth =
            m.name != nullptr ? std::string_view(m.name) == REBIRTH : m.has_alias && m.alias == ALIAS_REBIRTH;
        if (!rebirth) {
            command.ignored.push_back(metric_label(m));
            continue;
        }
        if (m.value_case != PXB__SPARKPLUG__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE)
            return std::string(REBIRTH) + " takes a Boolean value";
        // One true is enough: a later false in the same payload does not take the request back.
        command.rebirth = command.rebirth || m.boolean_value;
    }
    return command;
}

// All or nothing: the first bad metric returns its reason and the writes collected so far are
// dropped, so the caller does not get half a command. Ranges and jumpers are not judged here. A
// Code of 5000 passes as a whole number, and the caller has to hold it against the channel's
// limits. Writes keep the payload's order, duplicates included.
std::variant<std::vector<Write>, std::string> decode_device_command(std::string_view bytes)
{
    std::variant<Unpacked, std::string> unpacked = unpack(bytes);
    if (std::string* error = std::get_if<std::string>(&unpacked))
        return *error;
    const PbPayload& payload = *std::get<Unpacked>(unpacked);
    std::vector<Write> writes;
    for (std::size_t i = 0; i < payload.n_metrics; ++i) {
        const PbMetric& m = *payload.metrics[i];
        const std::string label = metric_label(m);
        // Which metric: by name, else by alias, as the device's birth tied them.
        Write write;
        int which = -1;  // 0 word, 1 code, 2 volts, 3 mA
        bool read_only = false;
        if (m.name != nullptr) {
            const std::string_view name(m.name);
            write.metric = m.name;
            if (name == OUTPUT_WORD) {
                // The length test makes indexes 3 and 4 valid and leaves at least one character
                // after the slash. "DA/3/Volts" gives channel 3 and which 2; an unknown ending
                // leaves which at -1.
                which = 0;
            } else if (name.size() >= 6 && name.starts_with("DA/") && name[3] >= '0' && name[3] <= '5' &&
                       name[4] == '/') {
                write.channel = name[3] - '0';
                const std::string_view what = name.substr(5);
                which = what == "Code" ? 1 : what == "Volts" ? 2 : what == "mA" ? 3 : -1;
            } else {
                read_only = name.starts_with("Inputs/") || name.starts_with("Card/");
            }
        } else if (m.has_alias) {
            if (m.alias == ALIAS_OUTPUT_WORD) {
                which = 0;
                write.metric = OUTPUT_WORD;
            } else if (m.alias >= ALIAS_DA0 && m.alias < ALIAS_DA0 + 18) {
                write.channel = static_cast<int>((m.alias - ALIAS_DA0) / 3);
                which = 1 + static_cast<int>((m.alias - ALIAS_DA0) % 3);
                static constexpr const char* WHAT[] = {"Code", "Volts", "mA"};
                write.metric = da_name(write.channel, WHAT[which - 1]);
            } else {
                read_only = m.alias >= ALIAS_STATE && m.alias < ALIAS_INPUT_BIT0 + 16;
            }
        }
        if (read_only)
            return "metric " + label + " is read-only";
        if (which < 0)
            return "no such writable metric: " + label +
                   " (Outputs/Word, DA/0-5/Code, DA/0-5/Volts, DA/0-5/mA)";
        // Asked before the number, since a null metric usually carries no value and would
        // otherwise get the less fitting message below.
        if (m.has_is_null && m.is_null)
            return "metric " + label + " is null: no value to write";
        const std::optional<double> number = metric_number(m);
        if (!number)
            return "metric " + label + " has no number (an integer or a float value)";
        // Has to precede the whole-number test: infinity equals its own floor and would pass
        // there.
        if (!std::isfinite(*number))
            return "metric " + label + ": the value is not a finite number";
        if (which <= 1 && *number != std::floor(*number))
            return "metric " + label + ": the value is not a whole number";
        write.target = which == 0 ? CommandTarget::word : CommandTarget::da;
        write.value.kind = which == 2   ? CommandValue::Kind::volts
                           : which == 3 ? CommandValue::Kind::milliamps
                                        : CommandValue::Kind::number;
        write.value.value = *number;
        writes.push_back(std::move(write));
    }
    return writes;
}

Node::Node(std::string group, std::string edge, std::string device)
    : group_(std::move(group)), edge_(std::move(edge)), device_(std::move(device))
{}

std::string Node::node_topic(std::string_view type) const
{
    return "spBv1.0/" + group_ + "/" + std::string(type) + "/" + edge_;
}

std::string Node::device_topic(std::string_view type) const
{
    return node_topic(type) + "/" + device_;
}

// Returns the number to use and advances the counter, wrapping from 255 to 0. Each call stands for
// one message, so payloads must be published in the order they were made.
uint64_t Node::next_seq()
{
    const uint64_t seq = seq_;
    seq_ = (seq_ + 1) % 256;
    return seq;
}

// To be called before connecting, since the returned death payload is meant as the broker's will.
// Its bdSeq is the one the following node_birth repeats, which lets a receiver match a death to
// its birth. Clearing born_ makes needs_device_birth ask for a new device birth.
std::string Node::new_session(uint64_t now_ms)
{
    bd_seq_ = (bd_seq_ + 1) % 256;
    born_ = false;
    return node_death(now_ms);
}

std::string Node::node_death(uint64_t now_ms) const
{
    const Metric bd{"bdSeq", ALIAS_BD_SEQ, PXB__SPARKPLUG__DATA_TYPE__UInt64, now_ms, bd_seq_};
    // Packed without a sequence number: the broker sends the will at a moment nobody can foresee,
    // so it has no place in the count.
    return pack({&bd}, true, now_ms, std::nullopt);
}

std::string Node::node_birth(uint64_t now_ms)
{
    // A node birth starts the count again: it carries 0 itself and the device birth after it
    // carries 1. born_ is not touched, so a caller answering a rebirth request has to send the
    // device birth of its own accord.
    seq_ = 0;
    const Metric rebirth{REBIRTH, ALIAS_REBIRTH, PXB__SPARKPLUG__DATA_TYPE__Boolean, now_ms, false};
    const Metric bd{"bdSeq", ALIAS_BD_SEQ, PXB__SPARKPLUG__DATA_TYPE__UInt64, now_ms, bd_seq_};
    return pack({&bd, &rebirth}, true, now_ms, next_seq());
}

std::string Node::device_birth(const DeviceState& state, uint64_t now_ms)
{
    const std::vector<Metric> metrics = device_metrics(state, now_ms);
    std::vector<const Metric*> all;
    // Both lists are rebuilt in the order of device_metrics, and device_data relies on that by
    // comparing position by position.
    born_aliases_.clear();
    said_.clear();
    for (const Metric& m : metrics) {
        all.push_back(&m);
        born_aliases_.push_back(m.alias);
        said_.push_back(m.said());
    }
    born_ = true;
    return pack(all, true, now_ms, next_seq());
}

bool Node::needs_device_birth(const DeviceState& state) const
{
    if (!born_)
        return true;
    // Only the aliases matter here, so the time is given as 0. If channel 2 goes from volts to
    // current, its alias changes from 57 to 58, one no birth has announced, and a new birth is
    // needed.
    const std::vector<Metric> metrics = device_metrics(state, 0);
    if (metrics.size() != born_aliases_.size())
        return true;
    for (std::size_t i = 0; i < metrics.size(); ++i)
        if (metrics[i].alias != born_aliases_[i])
            return true;
    return false;
}

std::optional<std::string> Node::device_data(const DeviceState& state, uint64_t now_ms)
{
    const std::vector<Metric> metrics = device_metrics(state, now_ms);
    std::vector<const Metric*> changed;
    // The second bound keeps this quiet before the first birth, when said_ is empty.
    for (std::size_t i = 0; i < metrics.size() && i < said_.size(); ++i) {
        std::string now_said = metrics[i].said();
        if (now_said != said_[i]) {
            changed.push_back(&metrics[i]);
            // The new value counts as told from here on. If the caller drops the returned payload,
            // the change is not sent again until the value changes once more or a birth repeats
            // everything.
            said_[i] = std::move(now_said);
        }
    }
    // Returning before next_seq matters: a number used up without a message would look like a lost
    // one to the receiver.
    if (changed.empty())
        return std::nullopt;
    return pack(changed, false, now_ms, next_seq());
}

std::string Node::device_death(uint64_t now_ms)
{
    // The next needs_device_birth then returns true, so the device is announced in full again
    // before its data goes on.
    born_ = false;
    return pack({}, false, now_ms, next_seq());
}

}  // namespace sparkplug
