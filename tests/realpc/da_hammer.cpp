// SPDX-License-Identifier: MIT
// Two interfaces of the pxb7342 driver writing the same D/A channel at once:
// one thread writes 0x0A55 to channel 0 through /dev/pxb7342-0, the other
// 0x0533 through IIO's out_voltage0_raw, COUNT times each. QEMU's trace of
// the port writes then shows which codes the card latched.
//
// Usage: da_hammer bytes|pair COUNT SYSFS_RAW
//   bytes: each /dev code as two one-byte pwrites (high byte, then low);
//   pair:  each as one two-byte pwrite.
// Prints "/dev N iio N", the codes each thread had accepted.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "bytes") != 0 && std::strcmp(argv[1], "pair") != 0)) {
        std::fprintf(stderr, "usage: da_hammer bytes|pair COUNT SYSFS_RAW\n");
        return 2;
    }
    const bool pair = std::strcmp(argv[1], "pair") == 0;
    const long count = std::atol(argv[2]);
    const int node = ::open("/dev/pxb7342-0", O_WRONLY | O_CLOEXEC);
    const int raw = ::open(argv[3], O_WRONLY | O_CLOEXEC);
    if (node < 0 || raw < 0) {
        std::fprintf(stderr, "da_hammer: %s\n", std::strerror(errno));
        return 1;
    }
    long dev_done = 0;
    long iio_done = 0;
    std::thread dev([&] {
        const unsigned char code[2] = {0x0A, 0x55};
        for (long i = 0; i < count; ++i) {
            bool whole = pair ? ::pwrite(node, code, 2, 0) == 2
                              : ::pwrite(node, code, 1, 0) == 1 && ::pwrite(node, code + 1, 1, 1) == 1;
            dev_done += whole;
        }
    });
    std::thread iio([&] {
        for (long i = 0; i < count; ++i)
            iio_done += ::pwrite(raw, "1331\n", 5, 0) == 5;
    });
    dev.join();
    iio.join();
    std::printf("/dev %ld iio %ld\n", dev_done, iio_done);
    return dev_done == count && iio_done == count ? 0 : 1;
}
