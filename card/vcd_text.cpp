// SPDX-License-Identifier: MIT
#include "vcd_text.h"

#include <utility>

// Builds a dump as pieces of text that the caller puts together: header first, then the result of
// each at call, then end. A wire is known by its index, from which code derives the same
// identifier for the header and for the changes. Between calls the object keeps the last values
// and time it gave out, and at compares against these.
VcdText::VcdText(std::vector<std::string> wires, std::string unit, std::string comment)
    : wires_(std::move(wires)), unit_(std::move(unit)), comment_(std::move(comment))
{}

std::string VcdText::code(std::size_t wire) const
{
    // The identifier codes: printable characters '!' to '~', one or more.
    constexpr std::size_t SPAN = '~' - '!' + 1;
    std::string text;
    do {
        // Base 94, lowest digit first: wire 0 is "!", wire 93 is "~" and wire 94 is "!" followed
        // by a double quote.
        text += static_cast<char>('!' + wire % SPAN);
        wire /= SPAN;
    } while (wire > 0);
    return text;
}

std::string VcdText::header(const std::string& date, const std::string& version) const
{
    std::string text = "$date " + date + " $end\n$version " + version + " $end\n$comment " + comment_ +
                       " $end\n$timescale " + unit_ + " $end\n$scope module pxb7342 $end\n";
    for (std::size_t n = 0; n < wires_.size(); ++n)
        text += "$var wire 1 " + code(n) + " " + wires_[n] + " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    return text;
}

void VcdText::put_bits(std::vector<bool>& values, std::size_t first, unsigned count, uint32_t word)
{
    for (unsigned bit = 0; bit < count; ++bit)
        values[first + bit] = ((word >> bit) & 1) != 0;
}

std::string VcdText::at(uint64_t time, const std::vector<bool>& values)
{
    if (time < last_time_)
        time = last_time_;
    std::string changes;
    for (std::size_t n = 0; n < wires_.size(); ++n)
        if (!started_ || values[n] != last_[n])
            changes += (values[n] ? "1" : "0") + code(n) + "\n";
    // Returning here leaves last_time_ at the last time written, since no text carries this one.
    if (changes.empty())
        return "";
    std::string text = "#" + std::to_string(time) + "\n";
    text += started_ ? changes : "$dumpvars\n" + changes + "$end\n";
    started_ = true;
    last_ = values;
    last_time_ = time;
    return text;
}

std::string VcdText::end(uint64_t time) const
{
    return "#" + std::to_string(time < last_time_ ? last_time_ : time) + "\n";
}
