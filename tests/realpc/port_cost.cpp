// SPDX-License-Identifier: MIT
// The cost of one read of the card's input port 0 (base + 15): with ioperm
// and inb, or as a one-byte pread on the driver's /dev/pxb7342-0.
//
// Usage: port_cost ioperm|dev COUNT   prints "NS" (nanoseconds per read)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/io.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: port_cost ioperm|dev COUNT\n");
        return 2;
    }
    const long count = std::atol(argv[2]);
    const bool through_ioperm = std::strcmp(argv[1], "ioperm") == 0;
    int node = -1;
    if (through_ioperm ? ::ioperm(0x2C0, 16, 1) != 0 : (node = ::open("/dev/pxb7342-0", O_RDONLY)) < 0) {
        std::perror("port_cost");
        return 1;
    }
    unsigned sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        unsigned char value = 0;
        if (through_ioperm)
            value = inb(0x2CF);
        else if (::pread(node, &value, 1, 15) != 1)
            return 1;
        sum += value;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.0f\n", std::chrono::duration<double, std::nano>(elapsed).count() / double(count));
    return sum == 0 ? 3 : 0;  // every read gives the fixed input byte
}
