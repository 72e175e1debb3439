// SPDX-License-Identifier: MIT
// printf and its relatives for the DOS build. Floating-point conversion is
// exact: the binary value is scaled by a power of ten in a big integer and
// rounded half to even, so the digits are those of a C library that converts
// correctly (glibc's, on the Linux host).
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pc.h"

namespace {

// Interprets printf format strings and sends the resulting characters to a caller's buffer or to
// DOS standard output. The format function parses one conversion at a time into a FieldFormat,
// fetches its argument and passes it to an integer, text or fixed-point writer; these meet in
// put_field, which pads and emits through put. A Sink carries the destination and the running
// length through all of this. Buffer output must end with finish_buffer, which adds the NUL, and
// standard output with flush, which sends the last partial chunk.
struct Sink {
    char* buffer;     // null: standard output
    size_t capacity;  // bytes the buffer can hold, the NUL included
    size_t length;    // bytes produced so far
    char chunk[64];   // standard output, written in pieces
    uint16_t chunk_used;
};

void flush(Sink& sink)
{
    if (sink.chunk_used != 0)
        dos_write_stdout(sink.chunk, sink.chunk_used);
    sink.chunk_used = 0;
}

// Makes room before storing, not after, so up to 64 bytes stay pending until the caller flushes.
void put_raw(Sink& sink, char c)
{
    if (sink.chunk_used == sizeof sink.chunk)
        flush(sink);
    sink.chunk[sink.chunk_used++] = c;
}

void put(Sink& sink, char c)
{
    if (sink.buffer == nullptr) {
        if (c == '\n')
            put_raw(sink, '\r');
        put_raw(sink, c);
    } else if (sink.length + 1 < sink.capacity) {
        sink.buffer[sink.length] = c;
    }
    // Counts characters that did not fit as well, so the caller learns the full length needed. The
    // CR added before a newline on standard output is not counted.
    ++sink.length;
}

void put_repeated(Sink& sink, char c, int count)
{
    for (; count > 0; --count)
        put(sink, c);
}

void put_text(Sink& sink, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        put(sink, text[i]);
}

struct FieldFormat {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    int width = 0;
    // Negative means no precision was given, which differs from an explicit 0: "%d" prints 0 as
    // "0", "%.0d" prints nothing.
    int precision = -1;
};

// sign and prefix, zeros, then the digits, padded to the width.
void put_field(Sink& sink, const FieldFormat& field, const char* prefix, int zeros, const char* digits,
               int digit_count)
{
    int prefix_length = static_cast<int>(strlen(prefix));
    // May be negative when the content is wider than the field; put_repeated then writes nothing,
    // so a field is never cut to its width.
    int padding = field.width - prefix_length - zeros - digit_count;
    if (!field.left)
        put_repeated(sink, ' ', padding);
    put_text(sink, prefix, static_cast<size_t>(prefix_length));
    put_repeated(sink, '0', zeros);
    put_text(sink, digits, static_cast<size_t>(digit_count));
    if (field.left)
        put_repeated(sink, ' ', padding);
}

// Gives the number of zeros that fill the width in place of spaces; the - flag overrides the 0
// flag. For "%05d" with -42, used is 3, so two zeros make "-0042".
int zero_fill(const FieldFormat& field, int used)
{
    if (field.zero && !field.left && field.width > used)
        return field.width - used;
    return 0;
}

void put_integer(Sink& sink, FieldFormat field, uint64_t magnitude, bool negative, char conversion)
{
    unsigned base = conversion == 'o'                                               ? 8
                    : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16
                                                                                    : 10;
    const char* digit_set = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest case is a 64-bit value in octal, 22 digits. Digits are stored from the end
    // backwards, as division yields the lowest first.
    char digits[24];
    int count = 0;
    // A magnitude of 0 produces no digits here; the zero count below supplies its "0" unless the
    // precision is 0.
    for (uint64_t rest = magnitude; rest != 0; rest /= base)
        digits[sizeof digits - 1 - count++] = digit_set[rest % base];
    char prefix[3] = {0, 0, 0};
    if (negative)
        prefix[0] = '-';
    else if (field.plus && (conversion == 'd' || conversion == 'i'))
        prefix[0] = '+';
    else if (field.space && (conversion == 'd' || conversion == 'i'))
        prefix[0] = ' ';
    // Hexadecimal conversions are unsigned, so the prefix slots are still empty here. A zero gets
    // no prefix under the # flag, but a pointer does: a null pointer prints as "0x0".
    if ((field.alternate && magnitude != 0 && base == 16) || conversion == 'p') {
        prefix[0] = '0';
        prefix[1] = conversion == 'X' ? 'X' : 'x';
    }
    int zeros = 0;
    // An explicit precision sets the least number of digits and switches the 0 flag off: "%08.3d"
    // with 5 gives five spaces and "005".
    if (field.precision >= 0) {
        if (field.precision > count)
            zeros = field.precision - count;
    } else {
        if (count == 0)
            zeros = 1;
        zeros += zero_fill(field, static_cast<int>(strlen(prefix)) + count + zeros);
    }
    // The octal # flag asks for a leading 0, so one is added only if no zero is there yet.
    if (field.alternate && base == 8 && zeros == 0)
        zeros = 1;
    put_field(sink, field, prefix, zeros, digits + sizeof digits - count, count);
}

// Unsigned big integer in 16-bit limbs, least significant first: wide
// enough for any double times 10^40; a long double past that range is cut.
struct Big {
    // Gives 1344 bits. The largest double needs 1024 and a factor of 10^40 another 133, so 1157
    // bits or 73 limbs suffice.
    static const int LIMBS = 84;
    uint16_t limb[LIMBS];
    // Limbs in use, with the top one nonzero; limbs at or above this index hold leftovers and must
    // not be read.
    int used;
};

void big_set(Big& n, uint64_t value)
{
    n.used = 0;
    for (; value != 0; value >>= 16)
        n.limb[n.used++] = static_cast<uint16_t>(value);
}

bool big_zero(const Big& n)
{
    return n.used == 0;
}

void big_multiply_small(Big& n, uint16_t factor)
{
    uint32_t carry = 0;
    for (int i = 0; i < n.used; ++i) {
        // Cannot overflow: 65535 * 65535 plus a carry of 65535 is still below 2^32.
        uint32_t product = static_cast<uint32_t>(n.limb[i]) * factor + carry;
        n.limb[i] = static_cast<uint16_t>(product);
        carry = product >> 16;
    }
    if (carry != 0 && n.used < Big::LIMBS)
        n.limb[n.used++] = static_cast<uint16_t>(carry);
}

// Divides in place from the top limb down and returns the remainder, which for a divisor of 10 is
// the next decimal digit from the right.
uint16_t big_divide_small(Big& n, uint16_t divisor)
{
    uint32_t remainder = 0;
    for (int i = n.used - 1; i >= 0; --i) {
        uint32_t part = remainder << 16 | n.limb[i];
        // The remainder carried in is below the divisor, so this quotient always fits 16 bits.
        n.limb[i] = static_cast<uint16_t>(part / divisor);
        remainder = part % divisor;
    }
    // Drops leading zero limbs so that big_zero, which looks only at the used count, can end the
    // digit loop.
    while (n.used > 0 && n.limb[n.used - 1] == 0)
        --n.used;
    return static_cast<uint16_t>(remainder);
}

bool big_bit(const Big& n, int bit)
{
    int index = bit / 16;
    return index < n.used && (n.limb[index] >> (bit % 16) & 1) != 0;
}

void big_shift_left(Big& n, int bits)
{
    for (; bits > 0; --bits) {
        if (n.used == 0)
            return;
        uint16_t carry = 0;
        for (int i = 0; i < n.used; ++i) {
            uint16_t next = static_cast<uint16_t>(n.limb[i] >> 15);
            n.limb[i] = static_cast<uint16_t>(n.limb[i] << 1 | carry);
            carry = next;
        }
        if (carry != 0 && n.used < Big::LIMBS)
            n.limb[n.used++] = carry;
    }
}

// n = n / 2^bits rounded to nearest, ties to even.
void big_shift_right_rounded(Big& n, int bits)
{
    if (bits <= 0)
        return;
    int total = n.used * 16;
    // Here the value is below half a unit and rounds to 0. With bits equal to total it can still
    // round up to 1, so that case goes on.
    if (bits > total) {
        n.used = 0;
        return;
    }
    // Both rounding facts must be read before the shift overwrites the low limbs: whether the
    // highest dropped bit is set, and whether any bit below it is.
    bool half = big_bit(n, bits - 1);
    bool below_half = false;
    for (int bit = 0; bit < bits - 1 && !below_half; ++bit)
        below_half = big_bit(n, bit);
    int limb_shift = bits / 16;
    int bit_shift = bits % 16;
    int kept = n.used - limb_shift;
    for (int i = 0; i < kept; ++i) {
        uint32_t low = n.limb[i + limb_shift];
        // Each result limb takes its upper bits from the next source limb, or zeros past the top.
        // Sources lie at or above the target, so working upwards in place is sound.
        uint32_t high = i + limb_shift + 1 < n.used ? n.limb[i + limb_shift + 1] : 0;
        n.limb[i] = static_cast<uint16_t>((high << 16 | low) >> bit_shift);
    }
    n.used = kept;
    while (n.used > 0 && n.limb[n.used - 1] == 0)
        --n.used;
    // Rounds up above half, and on an exact tie only if the result is odd: 5 shifted by 1 is 2.5
    // and gives 2, while 7 gives 3.5 and becomes 4.
    if (half && (below_half || big_bit(n, 0))) {
        for (int i = 0;; ++i) {
            if (i == n.used) {
                n.limb[n.used++] = 1;
                break;
            }
            // A limb that wraps to 0 passes the carry on; if all wrap, or none are left, a new top
            // limb of 1 is added.
            if (++n.limb[i] != 0)
                break;
        }
    }
}

struct Unpacked {
    bool negative;
    bool infinite;
    bool not_a_number;
    uint64_t mantissa;  // value = mantissa * 2^exponent
    int exponent;
};

Unpacked unpack_double(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    Unpacked u = {bits >> 63 != 0, false, false, bits & ((1ULL << 52) - 1), 0};
    int biased = static_cast<int>(bits >> 52 & 0x7FF);
    if (biased == 0x7FF) {
        u.infinite = u.mantissa == 0;
        u.not_a_number = u.mantissa != 0;
    } else if (biased == 0) {
        // Zero and subnormal numbers have no implied leading bit and share the exponent of the
        // smallest normal number.
        u.exponent = -1074;
    } else {
        u.mantissa |= 1ULL << 52;
        // Removes the bias of 1023 and the 52 fraction bits: 1.0 has a biased exponent of 1023,
        // giving 2^52 * 2^-52.
        u.exponent = biased - 1075;
    }
    return u;
}

Unpacked unpack_long_double(long double value)
{
    struct {
        uint64_t mantissa;
        uint16_t sign_exponent;
    } parts;
    // The extended format occupies 10 bytes; the rest of a long double is padding and is left out.
    memcpy(&parts, &value, 10);
    Unpacked u = {(parts.sign_exponent & 0x8000) != 0, false, false, parts.mantissa, 0};
    int biased = parts.sign_exponent & 0x7FFF;
    if (biased == 0x7FFF) {
        // This format stores its leading mantissa bit explicitly; the shift drops it, so only the
        // fraction decides between infinity and NaN.
        u.infinite = (u.mantissa << 1) == 0;
        u.not_a_number = !u.infinite;
    } else {
        // No leading bit is added, unlike for a double. The bias is 16383 with 63 fraction bits,
        // so 1.0 becomes 2^63 * 2^-63.
        u.exponent = (biased == 0 ? 1 : biased) - 16383 - 63;
    }
    return u;
}

void put_fixed(Sink& sink, FieldFormat field, const Unpacked& u, bool upper)
{
    const char* sign = u.negative ? "-" : field.plus ? "+" : field.space ? " " : "";
    if (u.infinite || u.not_a_number) {
        const char* word = u.infinite ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan");
        field.zero = false;
        put_field(sink, field, sign, 0, word, 3);
        return;
    }
    // The cap of 40 matches the range Big is sized for; raising it means enlarging the limbs and
    // the digit buffer too.
    int precision = field.precision < 0 ? 6 : field.precision > 40 ? 40 : field.precision;
    Big n;
    big_set(n, u.mantissa);
    // Scaling by ten must precede the right shift, which discards fraction bits. For 0.125 at
    // precision 2 the scaled value is 12.5, which ties to the even 12 and prints "0.12".
    for (int i = 0; i < precision; ++i)
        big_multiply_small(n, 10);
    if (u.exponent >= 0)
        big_shift_left(n, u.exponent);
    else
        big_shift_right_rounded(n, -u.exponent);

    char digits[Big::LIMBS * 5 + 48];
    int count = 0;
    // Digits are stored from the right, so the point that # demands after a whole number goes in
    // first.
    if (precision == 0 && field.alternate)
        digits[sizeof digits - 1 - count++] = '.';
    // Runs until the number is used up and at least precision + 1 digits are out, which supplies
    // the zero before the point: 12 at precision 2 yields 2, 1, the point, then 0.
    for (int emitted = 0;
         (!big_zero(n) || emitted <= precision) && count < static_cast<int>(sizeof digits) - 1;) {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + big_divide_small(n, 10));
        if (++emitted == precision)
            digits[sizeof digits - 1 - count++] = '.';
    }
    int sign_length = static_cast<int>(strlen(sign));
    put_field(sink, field, sign, zero_fill(field, sign_length + count), digits + sizeof digits - count,
              count);
}

void format(Sink& sink, const char* format, va_list args)
{
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            put(sink, *p);
            continue;
        }
        // Keeps the position of the percent sign so that an unsupported conversion can be echoed
        // in full.
        const char* start = p++;
        FieldFormat field;
        for (;; ++p) {
            if (*p == '-')
                field.left = true;
            else if (*p == '0')
                field.zero = true;
            else if (*p == '+')
                field.plus = true;
            else if (*p == ' ')
                field.space = true;
            else if (*p == '#')
                field.alternate = true;
            else
                break;
        }
        if (*p == '*') {
            field.width = va_arg(args, int);
            if (field.width < 0) {
                // A negative width argument means left alignment in a field of its absolute size.
                field.left = true;
                field.width = -field.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                field.width = field.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            field.precision = 0;
            if (*p == '*') {
                // A negative argument needs no special handling: the writers treat any negative
                // precision as not given.
                field.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    field.precision = field.precision * 10 + (*p++ - '0');
            }
        }
        int longs = 0;
        int shorts = 0;
        bool long_double = false;
        for (;; ++p) {
            if (*p == 'l')
                ++longs;
            else if (*p == 'h')
                ++shorts;
            else if (*p == 'L')
                long_double = true;
            else if (*p == 'z' || *p == 't' || *p == 'j')
                longs = *p == 'j' ? 2 : 1;
            else
                break;
        }
        char conversion = *p;
        switch (conversion) {
        case 'd':
        case 'i': {
            // The type fetched must match what the caller passed, or every later argument is read
            // from the wrong place.
            int64_t value = longs >= 2   ? va_arg(args, long long)
                            : longs == 1 ? va_arg(args, long)
                                         : va_arg(args, int);
            // Values shorter than int arrive promoted to int, so h and hh are applied by narrowing
            // after the fetch: "%hhd" with 300 prints 44.
            if (shorts == 1)
                value = static_cast<short>(value);
            if (shorts >= 2)
                value = static_cast<signed char>(value);
            // Negating in unsigned arithmetic keeps the most negative value correct, as its
            // magnitude does not fit int64_t.
            uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            put_integer(sink, field, magnitude, value < 0, conversion);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t value = longs >= 2   ? va_arg(args, unsigned long long)
                             : longs == 1 ? va_arg(args, unsigned long)
                                          : va_arg(args, unsigned);
            if (shorts == 1)
                value = static_cast<unsigned short>(value);
            if (shorts >= 2)
                value = static_cast<unsigned char>(value);
            put_integer(sink, field, value, false, conversion);
            break;
        }
        case 'p':
            put_integer(sink, field, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 'p');
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            field.zero = false;
            put_field(sink, field, "", 0, &c, 1);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr)
                text = "(null)";
            int length = 0;
            while (text[length] != '\0' && (field.precision < 0 || length < field.precision))
                ++length;
            field.zero = false;
            put_field(sink, field, "", 0, text, length);
            break;
        }
        case 'f':
        case 'F': {
            Unpacked u = long_double ? unpack_long_double(va_arg(args, long double))
                                     : unpack_double(va_arg(args, double));
            put_fixed(sink, field, u, conversion == 'F');
            break;
        }
        case '%':
            put(sink, '%');
            break;
        default:
            // Not supported here: shown as written.
            for (const char* q = start; q <= p && *q != '\0'; ++q)
                put(sink, *q);
            // The string ended inside a conversion; returning here keeps the loop's increment from
            // stepping past the NUL.
            if (*p == '\0')
                return;
        }
    }
}

int finish_buffer(Sink& sink)
{
    // Ends the text after its last stored character, or in the last byte when it was cut. A
    // capacity of 0 has no room even for the NUL.
    if (sink.capacity != 0)
        sink.buffer[sink.length < sink.capacity ? sink.length : sink.capacity - 1] = '\0';
    return static_cast<int>(sink.length);
}

}  // namespace

extern "C" {

int vsnprintf(char* buffer, size_t size, const char* format_text, va_list args)
{
    Sink sink = {buffer, size, 0, {}, 0};
    format(sink, format_text, args);
    return finish_buffer(sink);
}

int vsprintf(char* buffer, const char* format_text, va_list args)
{
    // The caller must provide enough room: this bound is only the largest 16-bit size and says
    // nothing about the real buffer.
    return vsnprintf(buffer, 0xFFFF, format_text, args);
}

int snprintf(char* buffer, size_t size, const char* format_text, ...)
{
    va_list args;
    va_start(args, format_text);
    int length = vsnprintf(buffer, size, format_text, args);
    va_end(args);
    return length;
}

int sprintf(char* buffer, const char* format_text, ...)
{
    va_list args;
    va_start(args, format_text);
    int length = vsprintf(buffer, format_text, args);
    va_end(args);
    return length;
}

int vprintf(const char* format_text, va_list args)
{
    Sink sink = {nullptr, 0, 0, {}, 0};
    format(sink, format_text, args);
    // Sends what is left in the chunk, which is lost with the local Sink otherwise.
    flush(sink);
    return static_cast<int>(sink.length);
}

int printf(const char* format_text, ...)
{
    va_list args;
    va_start(args, format_text);
    int length = vprintf(format_text, args);
    va_end(args);
    return length;
}

int putchar(int c)
{
    Sink sink = {nullptr, 0, 0, {}, 0};
    put(sink, static_cast<char>(c));
    flush(sink);
    // Returned as an unsigned char, so a byte such as 0xFF gives 255 and is not confused with EOF.
    return static_cast<unsigned char>(c);
}

int puts(const char* text)
{
    Sink sink = {nullptr, 0, 0, {}, 0};
    put_text(sink, text, strlen(text));
    put(sink, '\n');
    flush(sink);
    return 0;
}

}  // extern "C"
