// SPDX-License-Identifier: MIT
// The helpers that gcc calls for 64-bit division and bit counts on i386.
// There is no 16-bit libgcc, and the 32-bit one must not be linked.
#include <stdint.h>

namespace {

uint64_t divide(uint64_t dividend, uint64_t divisor, uint64_t* remainder)
{
    if (divisor == 0)
        asm volatile("int $0");  // the CPU's divide error, as div by zero gives
    uint64_t quotient = 0;
    uint64_t rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = rest << 1 | (dividend >> bit & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= 1ULL << bit;
        }
    }
    if (remainder != nullptr)
        *remainder = rest;
    return quotient;
}

uint64_t magnitude(int64_t value)
{
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

extern "C" {

uint64_t __udivmoddi4(uint64_t a, uint64_t b, uint64_t* remainder)
{
    return divide(a, b, remainder);
}

uint64_t __udivdi3(uint64_t a, uint64_t b)
{
    return divide(a, b, nullptr);
}

uint64_t __umoddi3(uint64_t a, uint64_t b)
{
    uint64_t remainder;
    divide(a, b, &remainder);
    return remainder;
}

int64_t __divdi3(int64_t a, int64_t b)
{
    uint64_t quotient = divide(magnitude(a), magnitude(b), nullptr);
    return static_cast<int64_t>((a < 0) != (b < 0) ? 0 - quotient : quotient);
}

int64_t __moddi3(int64_t a, int64_t b)
{
    uint64_t remainder;
    divide(magnitude(a), magnitude(b), &remainder);
    return static_cast<int64_t>(a < 0 ? 0 - remainder : remainder);
}

int __popcountsi2(uint32_t value)
{
    int count = 0;
    for (; value != 0; value &= value - 1)
        ++count;
    return count;
}

int __popcountdi2(uint64_t value)
{
    return __popcountsi2(static_cast<uint32_t>(value)) + __popcountsi2(static_cast<uint32_t>(value >> 32));
}

}  // extern "C"
