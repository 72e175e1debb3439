// SPDX-License-Identifier: MIT
#include "message.h"

#include <cstdio>
#include <map>
#include <variant>

namespace {

// A key or a word of the client's in an error line: the first 40 bytes.
std::string named(std::string_view text)
{
    // The cut is made before quoting, so it cannot split an escape; the dots stand outside the
    // quotes to show that they are not the client's.
    return text.size() > 40 ? json_string(text.substr(0, 40)) + "..." : json_string(text);
}

// One value of a flat object: an integer, a string, a truth value.
using Value = std::variant<int64_t, std::string, bool>;

// A parser for one flat JSON object that moves at_ forward through the text and never back.
// Arrays, nested objects, null and fractions are refused. It keeps only a view, so the text must
// outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The whole text as one flat object; false (error set) otherwise.
    bool object(std::map<std::string, Value>& members, std::string& error)
    {
        // Each step skips white space, then takes exactly the character it needs. A comma must be
        // followed by another key, so a trailing comma ends in "a key must be a string".
        space();
        if (!take('{'))
            return fail(error, "a message is one JSON object");
        space();
        if (take('}'))
            return end(error);
        for (;;) {
            std::string key;
            space();
            if (!string(key))
                return fail(error, "a key must be a string");
            space();
            if (!take(':'))
                return fail(error, "a key must be followed by ':'");
            space();
            Value value;
            // value() sets its own error, so it is passed on unchanged.
            if (!this->value(value, error))
                return false;
            // emplace does not overwrite, so a repeated key is noticed instead of the last one
            // silently winning. The key is passed as a copy and is still there for the message.
            if (!members.emplace(key, std::move(value)).second)
                return fail(error, "the key " + named(key) + " is given twice");
            space();
            if (take('}'))
                return end(error);
            if (!take(','))
                return fail(error, "members must be separated by ','");
        }
    }

private:
    bool end(std::string& error)
    {
        space();
        return at_ == text_.size() || fail(error, "nothing may follow the object");
    }

    // The first character decides: a quote, a truth word, or else a number. Anything else, null
    // and "[" included, reaches the number branch, finds no digit and gets its error.
    bool value(Value& value, std::string& error)
    {
        if (at_ < text_.size() && text_[at_] == '"') {
            std::string s;
            if (!string(s))
                return fail(error, "a string is not well formed");
            value = std::move(s);
            return true;
        }
        if (word("true")) {
            value = true;
            return true;
        }
        if (word("false")) {
            value = false;
            return true;
        }
        const bool negative = take('-');
        const std::size_t first = at_;
        int64_t n = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            // Ten digits at most, so n stays below 10,000,000,000 and cannot overflow int64_t; the
            // narrower range of each key is checked later by Members.
            if (at_ - first >= 10)
                return fail(error, "a number is too long");
            n = n * 10 + (text_[at_++] - '0');
        }
        if (at_ == first)
            return fail(error, "a value must be an integer, a string, true or false");
        // Refuses leading zeros such as 007, and 1.5 or 1e3, whose integer part alone would
        // otherwise be taken as the number.
        if ((text_[first] == '0' && at_ - first > 1) ||
            (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')))
            return fail(error, "a number must be a plain integer");
        value = negative ? -n : n;
        return true;
    }

    // A string of printable ASCII (escapes \" \\ \/ \n \t and \u00XX too).
    bool string(std::string& out)
    {
        if (!take('"'))
            return false;
        while (at_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"')
                return true;
            // Control characters and bytes above 0x7E are refused in raw form, so non-ASCII text
            // does not get through.
            if (c < 0x20 || c > 0x7E)
                return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size())
                return false;
            const char e = text_[at_++];
            if (e == '"' || e == '\\' || e == '/')
                out += e;
            else if (e == 'n')
                out += '\n';
            else if (e == 't')
                out += '\t';
            else if (e == 'u') {
                // at_ never passes the end, so the subtraction cannot wrap. The four hex digits
                // must begin with 00.
                if (text_.size() - at_ < 4 || text_.substr(at_, 2) != "00")
                    return false;
                unsigned code = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    const char h = text_[at_++];
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0)
                        return false;
                    // For the digits 0041 the code grows 0, 0, 4, 65, which is "A".
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                // Two free hex digits reach up to 0xFF; the upper half is refused to keep the
                // result ASCII.
                if (code > 0x7F)
                    return false;
                out += static_cast<char>(code);
            } else {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool word(std::string_view w)
    {
        // With at_ at the end of the text substr gives an empty view, so the comparison just
        // fails. What follows the word is checked by the caller: "truex" fails for want of a
        // comma.
        if (text_.substr(at_, w.size()) != w)
            return false;
        at_ += w.size();
        return true;
    }

    bool take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void space()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Always returns false, so that a caller can set the error and give up in one return.
    static bool fail(std::string& error, std::string why)
    {
        error = std::move(why);
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

struct Kind {
    const char* name;
    CommandKind kind;
};

// The names a client may send as "type", each with its command; parse_command refuses any other.
constexpr Kind KINDS[] = {{"do", CommandKind::output_word},
                          {"do-bit", CommandKind::output_bit},
                          {"da", CommandKind::da},
                          {"fault-add", CommandKind::fault_add},
                          {"fault-clear", CommandKind::fault_clear},
                          {"jumper", CommandKind::jumper},
                          {"ping", CommandKind::ping}};

// Takes the members of a command one by one, each checked, and tells at the
// end whether any was left over.
class Members {
public:
    // Works on the caller's map and error by reference: each member taken is erased from the map,
    // and that is how done() knows what is left.
    Members(std::map<std::string, Value>& members, std::string& error) : members_(members), error_(error) {}

    bool integer(const char* key, int64_t low, int64_t high, int64_t& out)
    {
        const auto found = members_.find(key);
        if (found == members_.end())
            return fail(std::string("\"") + key + "\" is missing");
        const int64_t* n = std::get_if<int64_t>(&found->second);
        // A wrong type and a value out of range give the same message. On failure neither out nor
        // the map is changed.
        if (n == nullptr || *n < low || *n > high)
            return fail(std::string("\"") + key + "\" must be an integer " + std::to_string(low) + "-" +
                        std::to_string(high));
        out = *n;
        members_.erase(found);
        return true;
    }

    bool text(const char* key, std::string& out)
    {
        const auto found = members_.find(key);
        if (found == members_.end())
            return fail(std::string("\"") + key + "\" is missing");
        std::string* s = std::get_if<std::string>(&found->second);
        if (s == nullptr)
            return fail(std::string("\"") + key + "\" must be a string");
        // The string is moved out, which is fine because the emptied entry is erased next.
        out = std::move(*s);
        members_.erase(found);
        return true;
    }

    // Only looks: the member stays in the map and must still be taken, or done() will call it
    // unknown.
    bool has(const char* key) const { return members_.count(key) != 0; }

    bool done()
    {
        if (members_.empty())
            return true;
        // The map is sorted, so with several unknown keys the first in alphabetical order is
        // named.
        return fail("unknown key " + named(members_.begin()->first));
    }

private:
    bool fail(std::string why)
    {
        error_ = std::move(why);
        return false;
    }

    std::map<std::string, Value>& members_;
    std::string& error_;
};

// Takes the members that belong to command.kind, which must be set already. It stops at the first
// bad one, with its message in error. The ranges checked all fit an int, so the casts lose
// nothing.
bool fill(Command& command, Members& m)
{
    int64_t n = 0;
    switch (command.kind) {
    case CommandKind::output_word:
        if (!m.integer("word", 0, 0xFFFF, n))
            return false;
        command.value = static_cast<int>(n);
        return true;
    case CommandKind::output_bit:
        if (!m.integer("bit", 0, 15, n))
            return false;
        command.channel = static_cast<int>(n);
        if (!m.integer("value", 0, 1, n))
            return false;
        command.value = static_cast<int>(n);
        return true;
    case CommandKind::da:
        if (!m.integer("channel", 0, 5, n))
            return false;
        command.channel = static_cast<int>(n);
        if (!m.integer("code", 0, 4095, n))
            return false;
        command.value = static_cast<int>(n);
        return true;
    case CommandKind::fault_add:
        return m.text("fault", command.text);
    case CommandKind::fault_clear:
        // "all" is stored as 0, which no "number" can be since those start at 1. If both are
        // given, "number" is left over and done() refuses it.
        if (m.has("all")) {
            if (!m.integer("all", 1, 1, n))
                return false;
            command.value = 0;
            return true;
        }
        if (!m.integer("number", 1, 16, n))
            return false;
        command.value = static_cast<int>(n);
        return true;
    case CommandKind::jumper:
        if (!m.integer("channel", -1, 5, n))
            return false;
        command.channel = static_cast<int>(n);
        return m.text("range", command.text);
    // A ping takes nothing more; any extra member is caught by done().
    case CommandKind::ping:
        return true;
    }
    // Reached only if kind holds a value that is none of the cases above.
    return false;
}

}  // namespace

bool is_write(CommandKind kind)
{
    // Every command but ping counts as writing, so a kind added later does too unless it is
    // excepted here.
    return kind != CommandKind::ping;
}

// Checks the size, reads the text into a map, then takes type, id and the command's own members
// out of it; what remains at the end is an error. nullopt always comes with a line in error.
std::optional<Command> parse_command(std::string_view message, std::string& error)
{
    error.clear();
    // Checked before parsing, so the work done for one message is bounded.
    if (message.size() > MAX_MESSAGE) {
        error = "a message may hold at most " + std::to_string(MAX_MESSAGE) + " bytes";
        return std::nullopt;
    }
    std::map<std::string, Value> members;
    if (!Reader(message).object(members, error))
        return std::nullopt;
    // "all":true is the one truth value a command takes: made an integer
    // here so that Members checks it as the others.
    if (const auto all = members.find("all"); all != members.end()) {
        // Runs before the type is known. Only a real true passes: false, 1 and "true" are refused
        // here for any command. A command without "all" then finds it left over as an unknown key.
        if (const bool* b = std::get_if<bool>(&all->second); b != nullptr && *b)
            all->second = int64_t{1};
        else {
            error = "\"all\" must be true";
            return std::nullopt;
        }
    }
    Members m(members, error);
    Command command;
    std::string type;
    if (!m.text("type", type))
        return std::nullopt;
    bool known = false;
    for (const Kind& k : KINDS) {
        if (type == k.name) {
            command.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        error = "unknown type " + named(type);
        return std::nullopt;
    }
    // The id is optional; without one command.id keeps its initial value. The upper limit is the
    // largest signed 32-bit integer.
    if (m.has("id")) {
        int64_t id = 0;
        if (!m.integer("id", 0, 2147483647, id))
            return std::nullopt;
        command.id = id;
    }
    // The order matters: done() may only look once fill() has taken its members, and it is not
    // called when fill() fails, so the first error is kept.
    if (!fill(command, m) || !m.done())
        return std::nullopt;
    return command;
}

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and print as
        // eight hex digits instead of four.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}
