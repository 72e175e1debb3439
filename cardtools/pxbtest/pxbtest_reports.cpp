// SPDX-License-Identifier: MIT
#include "pxbtest_reports.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

// A JSON array of item(i) for each bit i of mask below count.
template <typename Item>
std::string json_list(unsigned mask, int count, Item item)
{
    // Past the opening bracket the size is over 1, so that test alone places the commas: mask
    // 0b101 gives "[" + item(0) + "," + item(2) + "]", and a mask with no bit below count gives
    // "[]".
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (mask & 1u << i) {
            if (out.size() > 1)
                out += ',';
            out += item(i);
        }
    }
    return out + "]";
}

}  // namespace

// Builds the object by plain concatenation, one entry per bit in bit order, and ends it with a
// newline. Keys that apply only to some results ("with", "patterns", a bit's "failed_runs",
// "da_channels") are left out otherwise, so a reader must accept their absence.
std::string json_report(const LoopbackReport& r, const std::string& card, bool new_card)
{
    // Indexed by r.result, so the order of the words must follow the values of the result
    // enumerators.
    static const char* const RESULTS[] = {"pass", "fail", "no-card"};
    // Indexed by the D/A verdict, both the overall r.da and each channel's own; the order must
    // follow those enumerators.
    static const char* const DA[] = {"not-checked", "confirmed", "failed"};
    // The keys of the test station's format first, then ours.
    std::string out = "{\"card\":\"" + card + "\",\"result\":\"" + RESULTS[r.result] + "\",\"bits\":[";
    for (int bit = 0; bit < LOOPBACK_BITS; ++bit) {
        const BitReport& b = r.bits[bit];
        // The std::string in the middle is needed: the conditional yields a plain char pointer,
        // and two of those cannot be added.
        out += (bit ? ",{" : "{") + std::string("\"bit\":") + std::to_string(bit) + ",\"status\":\"" +
               bit_status_name(b.status) + "\"";
        // shorted_with is a mask of the other bits: 0x0024 is written as "with":[2,5].
        if (b.status == BIT_SHORT)
            out += ",\"with\":" +
                   json_list(b.shorted_with, LOOPBACK_BITS, [](int other) { return std::to_string(other); });
        // A bit that failed no pattern gets neither key. The "failed_runs" written here counts
        // this bit's runs; the one after the list of bits counts those of the whole test.
        if (b.failed_patterns != 0) {
            out += ",\"patterns\":";
            out += json_list(b.failed_patterns, LOOPBACK_PATTERNS, [](int p) {
                std::string name(1, '"');
                name += LOOPBACK_PATTERN_NAMES[p];
                name += '"';
                return name;
            });
            out += ",\"failed_runs\":" + std::to_string(b.failed_runs);
        }
        out += "}";
    }
    out += std::string("],\"da\":\"") + DA[r.da] + "\",\"base\":" + std::to_string(r.base) +
           ",\"new_card\":" + (new_card ? "true" : "false") + ",\"runs\":" + std::to_string(r.runs) +
           ",\"failed_runs\":" + std::to_string(r.failed_runs);
    // The list of channels appears only when the D/A outputs were checked; position in the array
    // is the channel number.
    if (r.da != DA_NOT_CHECKED) {
        out += ",\"da_channels\":[";
        for (int ch = 0; ch < LOOPBACK_DA_CHANNELS; ++ch)
            out += std::string(ch ? "," : "") + "\"" + DA[r.da_channels[ch]] + "\"";
        out += "]";
    }
    return out + "}\n";
}

namespace {

// Works character by character on the input, so an ampersand it has written is not escaped again:
// "a<b" becomes "a&lt;b". The apostrophe is left as it is, which is enough because the attributes
// here are put in double quotes.
std::string xml_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Microseconds as JUnit's seconds, to the microsecond: "0.012345".
std::string seconds_text(uint64_t us)
{
    // 12345 us splits into 0 and 12345, and the padding to six digits makes it "0.012345" rather
    // than "0.12345". Whole-number arithmetic also keeps the decimal point independent of the
    // locale. The longest 64-bit value needs 14 digits, the point and 6 more, which fits.
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(us / 1'000'000),
                  static_cast<unsigned long long>(us % 1'000'000));
    return text;
}

// Words one bit's verdict for a failed case. The status chooses the phrase, and the count of
// failed runs is the bit's own over the runs of the whole test.
std::string bit_failure(const LoopbackReport& r, const BitReport& b)
{
    std::string text;
    switch (b.status) {
    case BIT_STUCK_0:
        text = "stuck at 0";
        break;
    case BIT_STUCK_1:
        text = "stuck at 1";
        break;
    case BIT_SHORT:
        text = "shorted to bit";
        // Each set bit of the mask adds its number after a space: mask 0x0024 with 3 failures in
        // 10 runs reads "shorted to bit 2 5 (in 3 of 10 runs)".
        for (int other = 0; other < LOOPBACK_BITS; ++other) {
            if (b.shorted_with & 1 << other) {
                text += ' ';
                text += std::to_string(other);
            }
        }
        break;
    default:
        text = "reads wrong";
        break;
    }
    return text + " (in " + std::to_string(b.failed_runs) + " of " + std::to_string(r.runs) + " runs)";
}

}  // namespace

// Collects all cases first and writes them afterwards, because the opening testsuite tag already
// carries the totals of tests, failures, errors and skipped.
std::string junit_report(const LoopbackReport& r, const std::string& card, bool new_card, uint64_t test_us)
{
    // An empty failure_type means the case passed or was skipped. The no-card case is filled in by
    // position, so the order of these fields must stay in step with that initialiser.
    struct Case {
        std::string classname, name, failure_type, message;
        bool skipped = false;
        bool error = false;  // the case could not run
        uint64_t us = 0;
    };
    // The time of all patterns together, given to the single no-card case, which stands in for the
    // cases per bit.
    uint64_t patterns_us = 0;
    for (int p = 0; p < LOOPBACK_PATTERNS; ++p)
        patterns_us += r.pattern_us[p];
    std::vector<Case> cases;
    char base_text[8];
    std::snprintf(base_text, sizeof base_text, "0x%03X", r.base);
    // No card: the bits were never tested, one error says why.
    if (r.result == RESULT_NO_CARD)
        cases.push_back({"pxbtest", std::string("card at ") + base_text, "no-card",
                         std::string("no card answers at ") + base_text, false, true, patterns_us});
    // The second condition drops all bit cases when no card answered, leaving the one error in
    // their place.
    for (int bit = 0; bit < LOOPBACK_BITS && r.result != RESULT_NO_CARD; ++bit) {
        const BitReport& b = r.bits[bit];
        char classname[32];
        std::snprintf(classname, sizeof classname, "pxbtest.bit%02d", bit);
        for (int p = 0; p < LOOPBACK_PATTERNS; ++p) {
            // "bit 03: walking 1", as a viewer lists the cases.
            char name[40];
            std::snprintf(name, sizeof name, "bit %02d: %s", bit, LOOPBACK_PATTERN_NAMES[p]);
            // Only the name in this report loses its hyphens; json_report writes the pattern names
            // unchanged.
            for (char* c = name; *c; ++c)
                if (*c == '-')
                    *c = ' ';
            // The sixteen bits are judged from the same reads: each case
            // has a sixteenth of its pattern's time.
            Case c{classname, name, "", ""};
            // Whole-number division drops the remainder: 1000 us gives 62 us to each of the
            // sixteen cases, so the cases may add up to slightly less than the pattern took.
            c.us = r.pattern_us[p] / LOOPBACK_BITS;
            // The pattern decides whether this case fails, but type and message describe the bit
            // as a whole, so all failed cases of one bit carry the same text.
            if (b.failed_patterns & 1 << p) {
                c.failure_type = bit_status_name(b.status);
                c.message = bit_failure(r, b);
            }
            cases.push_back(c);
        }
    }
    // These cases are added whatever r.result is, also after a no-card error.
    for (int ch = 0; ch < LOOPBACK_DA_CHANNELS; ++ch) {
        char name[8];
        std::snprintf(name, sizeof name, "CH.%02d", ch);
        Case c{"pxbtest.da", name, "", ""};
        c.us = r.da_us[ch];
        // A channel that was neither left unchecked nor failed keeps an empty failure_type and
        // counts as passed.
        if (r.da_channels[ch] == DA_NOT_CHECKED) {
            c.skipped = true;
            c.message = "written 0, 2048 and 4095, not checked: the D/A channels cannot be read back";
        } else if (r.da_channels[ch] == DA_FAILED) {
            c.failure_type = "meter";
            c.message = "the meter did not show the voltage written";
        }
        cases.push_back(c);
    }
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    for (const Case& c : cases) {
        // The no-card case has a failure_type too; testing c.error keeps it from being counted
        // both as a failure and as an error.
        failures += !c.failure_type.empty() && !c.error;
        errors += c.error;
        skipped += c.skipped;
    }
    char stamp[32];
    std::time_t now = std::time(nullptr);
    // The time stamp is in UTC and carries no zone suffix.
    tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    char host[256] = "localhost";
    // One byte less than the buffer is offered, and the rest of the array starts as zeros, so even
    // a cut-off name stays terminated.
    gethostname(host, sizeof host - 1);

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    // The suite's time is the measured test_us, not the sum of the cases, which leaves out
    // whatever ran between them.
    out += "  <testsuite name=\"pxbtest\" package=\"pxbtest\" id=\"0\" tests=\"" +
           std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
           std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
           seconds_text(test_us) + "\" timestamp=\"" + stamp + "\" hostname=\"" + xml_escaped(host) + "\">\n";
    out += "    <properties>\n      <property name=\"card\" value=\"" + xml_escaped(card) +
           "\"/>\n      <property name=\"base\" value=\"" + base_text +
           "\"/>\n      <property name=\"runs\" value=\"" + std::to_string(r.runs) +
           "\"/>\n      <property name=\"new_card\" value=\"" + (new_card ? "true" : "false") +
           "\"/>\n    </properties>\n";
    for (const Case& c : cases) {
        out += "    <testcase classname=\"" + c.classname + "\" name=\"" + c.name + "\" time=\"" +
               seconds_text(c.us) + "\"";
        // Skipped is tested first, then failure or error; a passed case closes its own tag at once
        // and has no body.
        if (c.skipped)
            out += ">\n      <skipped message=\"" + xml_escaped(c.message) + "\"/>\n    </testcase>\n";
        else if (!c.failure_type.empty()) {
            // The same word opens and closes the element, so the two tags cannot differ.
            const char* element = c.error ? "error" : "failure";
            out += std::string(">\n      <") + element + " type=\"" + c.failure_type + "\" message=\"" +
                   xml_escaped(c.message) + "\">" + xml_escaped(c.message) + "</" + element +
                   ">\n    </testcase>\n";
        } else
            out += "/>\n";
    }
    out += "    <system-out/>\n    <system-err/>\n  </testsuite>\n</testsuites>\n";
    return out;
}
