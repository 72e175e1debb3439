// SPDX-License-Identifier: MIT
#include "payload.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace mqtt_agent {

namespace {

// Turns command payloads into a kind and a number, or into a one-line refusal, and checks names,
// topic prefixes and JSON text; small helpers write JSON strings and UTC times. parse_command()
// trims the payload, then reads either an object of one key or a bare word or number, and both
// paths meet in the same final checks. The JSON work rests on a cursor that moves forward over a
// view of the text and keeps the first failure it meets. It holds no copy, so the text must
// outlive it. The checking functions return an empty string for good input.
constexpr std::size_t MAX_NAME = 64;
// Bounds the recursion of Json::value(), so a payload of nothing but opening brackets cannot
// exhaust the stack.
constexpr int MAX_DEPTH = 64;
// A command payload is a few bytes; anything longer is no command.
constexpr std::size_t MAX_COMMAND = 256;

// Leaving out '/', '+' and '#' keeps a name to one MQTT topic level and free of wildcards. The
// ranges are spelled out so that the locale has no say.
bool name_byte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// A reader of JSON text, strict to RFC 8259.
struct Json {
    explicit Json(std::string_view text) : s(text) {}
    std::string_view s;
    // Index of the next unread byte. It never passes s.size(), which literal() relies on: substr()
    // throws for a start beyond the end.
    std::size_t at = 0;
    std::string why;

    bool fail(const char* what)
    {
        // Only the first failure is kept, because it is the one nearest the cause; an outer caller
        // that fails later cannot overwrite it.
        if (why.empty())
            why = std::string(what) + " at byte " + std::to_string(at);
        return false;
    }
    void skip_space()
    {
        while (at < s.size() && is_space(s[at]))
            ++at;
    }
    bool take(char c)
    {
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool literal(std::string_view word)
    {
        if (s.substr(at, word.size()) != word)
            return fail("an unknown word");
        at += word.size();
        return true;
    }
    // Reads four hexadecimal digits and leaves at behind them. Past the end the NUL stands in for
    // a byte and fails the test, so a cut-off escape is refused without reading outside the view.
    // Surrogates are not paired up.
    bool hex4()
    {
        for (int i = 0; i < 4; ++i, ++at) {
            const char c = at < s.size() ? s[at] : '\0';
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return fail("a bad \\u escape");
        }
        return true;
    }
    // A string; plain gets its bytes when it has no escape (else nullopt).
    bool string(std::optional<std::string_view>* plain = nullptr)
    {
        if (!take('"'))
            return fail("a string expected");
        const std::size_t start = at;
        bool escaped = false;
        while (at < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[at]);
            if (c == '"') {
                // The view points into the source text. Escapes are checked but not decoded, so a
                // string with one gives nullopt although it is valid; callers that need the bytes
                // must test for that.
                if (plain)
                    *plain = escaped ? std::nullopt : std::optional(s.substr(start, at - start));
                ++at;
                return true;
            }
            // The cast to unsigned matters here: with a signed char, UTF-8 bytes from 0x80 up
            // would be negative and be taken for control bytes.
            if (c < 0x20)
                return fail("a control byte in a string");
            if (c == '\\') {
                escaped = true;
                ++at;
                const char e = at < s.size() ? s[at] : '\0';
                if (e == 'u') {
                    ++at;
                    if (!hex4())
                        return false;
                    // hex4() has already moved past the digits, so the step at the loop's end must
                    // be skipped or it would swallow the next byte, perhaps the closing quote.
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || e == '\0')
                    return fail("a bad escape");
            }
            ++at;
        }
        return fail("an unterminated string");
    }
    bool digits()
    {
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            ++at;
        return at > start;
    }
    // Reads the longest number at the cursor and leaves what follows to the caller. For 012 it
    // stops after the 0, so the caller must check what comes next to refuse the 12.
    bool number(double* value = nullptr)
    {
        const std::size_t start = at;
        take('-');
        if (take('0')) {
            // no leading zeros
        } else if (!digits()) {
            return fail("a bad number");
        }
        if (take('.') && !digits())
            return fail("a bad number");
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return fail("a bad number");
        }
        if (value) {
            // strtod() needs a terminated string and a view has no terminator, so the digits are
            // copied. A number too large, such as 1e999, comes back as infinity, which
            // parse_command() refuses later.
            const std::string copy(s.substr(start, at - start));
            *value = std::strtod(copy.c_str(), nullptr);
        }
        return true;
    }
    // Checks one value of any type and moves past it, storing nothing. Objects and arrays share
    // one loop that differs only in the key and colon before each value. The outermost value has
    // depth 0, so 64 is the deepest level accepted.
    bool value(int depth)
    {
        if (depth > MAX_DEPTH)
            return fail("nested too deep");
        skip_space();
        if (at >= s.size())
            return fail("a value expected");
        const char c = s[at];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at;
            skip_space();
            // The closing bracket is accepted here for an empty container and after a value, but
            // not after a comma: in [1,] the next value() meets the bracket and fails as a bad
            // number.
            if (take(close))
                return true;
            for (;;) {
                skip_space();
                if (c == '{') {
                    if (!string())
                        return false;
                    skip_space();
                    if (!take(':'))
                        return fail("':' expected");
                }
                if (!value(depth + 1))
                    return false;
                skip_space();
                if (take(close))
                    return true;
                if (!take(','))
                    return fail("',' expected");
            }
        }
        if (c == '"')
            return string();
        if (c == 't')
            return literal("true");
        if (c == 'f')
            return literal("false");
        if (c == 'n')
            return literal("null");
        // Whatever starts no other value is tried as a number, so a stray letter is reported as a
        // bad number.
        return number();
    }
};

// A bare number: decimal (maybe with a fraction) or 0x hexadecimal.
std::optional<double> bare_number(std::string_view text)
{
    // With more than two bytes required, a lone 0x falls through to the JSON reader, which stops
    // at the x and refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint32_t value = 0;
        for (char c : text.substr(2)) {
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            // The test comes before the shift by one digit, so value cannot overflow 32 bits.
            // 0xFFFFFFF is the largest result; an eighth digit is refused unless leading zeros
            // make up the difference, as in 0x0000FFFF.
            if (digit < 0 || value > 0xFFFFFF)
                return std::nullopt;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return value;
    }
    Json json(text);
    double value = 0;
    // The whole text must be used up, so 12abc or 1 2 is refused rather than read as its first
    // number.
    if (!json.number(&value) || json.at != text.size())
        return std::nullopt;
    return value;
}

// The comparison is exact: On or TRUE matches nothing and ends as a payload that is not a number.
std::optional<bool> switch_word(std::string_view text)
{
    if (text == "true" || text == "on" || text == "ON")
        return true;
    if (text == "false" || text == "off" || text == "OFF")
        return false;
    return std::nullopt;
}

// Makes payload text fit for a one-line message: at most 40 bytes, with control and non-ASCII
// bytes replaced by question marks. It is for people to read, not for JSON, since quotes inside
// are left as they are.
std::string shown(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, 40))
        out += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) ? '?' : c;
    return "\"" + out + (text.size() > 40 ? "...\"" : "\"");
}

}  // namespace

std::string name_problem(std::string_view name)
{
    if (name.empty())
        return "is empty";
    if (name.size() > MAX_NAME)
        return "is longer than 64 bytes";
    // These pass the byte test below, so they need a test of their own; as a path component they
    // would mean a directory.
    if (name == "." || name == "..")
        return "is . or ..";
    for (char c : name) {
        if (!name_byte(c))
            return "holds a byte other than A-Z a-z 0-9 . _ -";
    }
    return "";
}

std::string prefix_problem(std::string_view prefix)
{
    if (prefix.empty())
        return "is empty";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = prefix.find('/', start);
        // On the last level slash is npos and the length becomes huge, which substr() cuts to the
        // end. A leading, trailing or doubled slash gives an empty level, so a//b is refused.
        const std::string part_problem = name_problem(prefix.substr(start, slash - start));
        if (!part_problem.empty())
            return "has a level that " + part_problem;
        if (slash == std::string_view::npos)
            return "";
        start = slash + 1;
    }
}

// Returns the value or the reason for refusal. The range is not judged here: -1 or 70000 passes as
// a whole number for any target, so the caller must check it before the card is touched.
std::variant<CommandValue, std::string> parse_command(CommandTarget target, std::string_view payload)
{
    // Tested before trimming, so surrounding white space counts towards the limit.
    if (payload.size() > MAX_COMMAND)
        return std::string("the payload is longer than 256 bytes");
    const std::string_view text = trimmed(payload);
    if (text.empty())
        return std::string("the payload is empty");
    CommandValue result;
    if (text.front() == '{') {
        Json json(text);
        ++json.at;
        json.skip_space();
        std::optional<std::string_view> key;
        // A key written with an escape is refused even when it would decode to a known one,
        // because the comparisons below work on raw bytes.
        if (!json.string(&key) || !key)
            return "the payload is not a JSON object of one plain key: " + json.why;
        json.skip_space();
        if (!json.take(':'))
            return std::string("the payload is not JSON: ':' expected");
        json.skip_space();
        double value = 0;
        bool flag = false;
        bool is_flag = false;
        // Only true and false are taken as words; null or a string goes to number() and is refused
        // there. Hexadecimal is for bare payloads: in {"value":0x10} the number ends after the 0
        // and the x fails the test for the closing brace.
        if (json.at < text.size() && (text[json.at] == 't' || text[json.at] == 'f')) {
            is_flag = true;
            flag = text[json.at] == 't';
            if (!json.literal(flag ? "true" : "false"))
                return "the payload is not JSON: " + json.why;
        } else if (!json.number(&value)) {
            return "the value of \"" + std::string(*key) + "\" is not a number";
        }
        json.skip_space();
        // A second key is refused here, as a comma stands where the brace must be. Duplicate or
        // conflicting keys therefore cannot arise.
        if (!json.take('}') || json.at != text.size())
            return std::string("the payload is not a JSON object of one key");
        const std::string_view k = *key;
        // "value" suits every target and means a plain number. For a D/A channel "code" means the
        // same, while "volts" and "mA" select the unit, so {"volts":2.5} gives kind volts and 2.5.
        const bool fits = k == "value" || (target == CommandTarget::word && k == "word") ||
                          (target == CommandTarget::da && (k == "code" || k == "volts" || k == "mA"));
        if (!fits)
            return "the key \"" + std::string(k) + "\" is not one of this command's";
        if (is_flag && target != CommandTarget::bit)
            return "the value of \"" + std::string(k) + "\" is not a number";
        result.kind = k == "volts" ? CommandValue::Kind::volts
                      : k == "mA"  ? CommandValue::Kind::milliamps
                                   : CommandValue::Kind::number;
        result.value = is_flag ? (flag ? 1 : 0) : value;
    } else if (target == CommandTarget::bit && switch_word(text)) {
        result.value = *switch_word(text) ? 1 : 0;
    } else {
        std::string_view number = text;
        // The suffix decides the unit: 2.5V becomes 2.5 volts and 12mA becomes 12 milliamps. The
        // size tests leave at least one byte for the number. A space before the suffix stays in
        // the number and makes it fail.
        if (target == CommandTarget::da && number.size() > 2 && number.ends_with("mA")) {
            result.kind = CommandValue::Kind::milliamps;
            number.remove_suffix(2);
        } else if (target == CommandTarget::da && number.size() > 1 && number.back() == 'V') {
            result.kind = CommandValue::Kind::volts;
            number.remove_suffix(1);
        }
        const std::optional<double> value = bare_number(number);
        if (!value)
            return "the payload " + shown(text) + " is not a number";
        result.value = *value;
    }
    // This must come before the whole-number test, since infinity equals its own floor and would
    // pass it.
    if (!std::isfinite(result.value))
        return std::string("the value is not a finite number");
    // Fractions are allowed only with a unit. The test is on the value, not the spelling, so 5.0
    // and 1e2 pass as 5 and 100.
    if (result.kind == CommandValue::Kind::number && result.value != std::floor(result.value))
        return "the value " + shown(text) + " is not a whole number" +
               (target == CommandTarget::da ? " (volts as {\"volts\":2.5} or 2.5V)" : "");
    return result;
}

std::string json_problem(std::string_view text)
{
    Json json(text);
    if (!json.value(0))
        return json.why;
    json.skip_space();
    // value() stops after the first complete value, so without this test {} {} would count as
    // valid.
    if (json.at != text.size())
        return "more after the value at byte " + std::to_string(json.at);
    return "";
}

bool is_json_object(std::string_view text)
{
    // The first byte is tested before the parse, so other kinds of payload are turned away without
    // reading them through.
    return !trimmed(text).empty() && trimmed(text).front() == '{' && json_problem(text).empty();
}

// Finds a string member at the top level only. Reading stops at the match, so the rest of the text
// goes unchecked; a caller that needs valid JSON must test that separately.
std::optional<std::string> json_string_member(std::string_view object, std::string_view key)
{
    Json json(object);
    json.skip_space();
    if (!json.take('{'))
        return std::nullopt;
    json.skip_space();
    if (json.take('}'))
        return std::nullopt;
    for (;;) {
        json.skip_space();
        std::optional<std::string_view> name;
        if (!json.string(&name))
            return std::nullopt;
        json.skip_space();
        if (!json.take(':'))
            return std::nullopt;
        json.skip_space();
        // A matching key whose value is not a string is skipped like any other member, and the
        // search goes on. With duplicate string members the first one wins.
        if (name && *name == key && json.at < object.size() && object[json.at] == '"') {
            std::optional<std::string_view> value;
            if (!json.string(&value) || !value)
                return std::nullopt;
            return std::string(*value);
        }
        // Members that do not match are read through value() so that nested objects are passed
        // over whole and their keys are not mistaken for top-level ones. Depth 1 counts the
        // enclosing object.
        if (!json.value(1))
            return std::nullopt;
        json.skip_space();
        if (!json.take(','))
            return std::nullopt;
    }
}

std::string utc_time_text()
{
    timespec now{};
    // The wall clock can be set back or forward, so these texts are for display and not for
    // measuring intervals.
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[64];
    // tm counts years from 1900 and months from 0, hence the additions. The milliseconds are cut,
    // not rounded: 999,999,999 ns gives .999, so the fraction never spills into a fourth digit.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  now.tv_nsec / 1'000'000);
    return text;
}

std::string json_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            // Bytes from 0x80 up pass through unchanged, so the result is valid JSON only if the
            // text was valid UTF-8.
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace mqtt_agent
