// SPDX-License-Identifier: MIT
// String and memory functions of the DOS build. ES = DS in the tiny model,
// so the string instructions serve memcpy and memset.
#include <string.h>

extern "C" {

size_t strlen(const char* text)
{
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

char* strcpy(char* destination, const char* source)
{
    // The extra byte is the terminator, so an empty source still writes one byte.
    memcpy(destination, source, strlen(source) + 1);
    return destination;
}

int strcmp(const char* a, const char* b)
{
    // Testing only a for the end is enough: if b ends first, the bytes differ and the loop stops.
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

void* memcpy(void* destination, const void* source, size_t count)
{
    // The instruction advances its pointer registers, so a copy is used and the original is
    // returned.
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    char* d = static_cast<char*>(destination);
    const char* s = static_cast<const char*>(source);
    // A zero count always ends here, so count - 1 below cannot wrap.
    if (d <= s || d >= s + count)
        return memcpy(destination, source, count);
    void* last = d + count - 1;
    const void* source_last = s + count - 1;
    // Copies from the last byte down: moving 4 bytes up by 1 in ascending order would repeat the
    // first. cld restores the ascending direction that memcpy and memset rely on.
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(last), "+S"(source_last), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    void* d = destination;
    // Stores AL, so only the low byte of value counts.
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

int memcmp(const void* a, const void* b, size_t count)
{
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (x[i] != y[i])
            return x[i] - y[i];
    }
    return 0;
}

}  // extern "C"
