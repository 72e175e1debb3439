// SPDX-License-Identifier: MIT
// Sets several lines of a gpiochip in one call, as a client of the kernel's
// GPIO character device (uAPI v2) does: the lines are requested as they are
// (no direction given, so the request itself sets nothing), then their
// values are set together.
//
// Usage: gpio_set_together /dev/gpiochipN OFFSET=VALUE...

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3 || argc - 2 > GPIO_V2_LINES_MAX) {
        std::fprintf(stderr, "usage: gpio_set_together /dev/gpiochipN OFFSET=VALUE...\n");
        return 2;
    }
    gpio_v2_line_request request{};
    gpio_v2_line_values values{};
    for (int i = 2; i < argc; ++i) {
        unsigned offset = 0;
        unsigned value = 0;
        if (std::sscanf(argv[i], "%u=%u", &offset, &value) != 2 || value > 1) {
            std::fprintf(stderr, "gpio_set_together: not OFFSET=0|1: %s\n", argv[i]);
            return 2;
        }
        request.offsets[i - 2] = offset;
        values.mask |= 1ULL << (i - 2);
        if (value)
            values.bits |= 1ULL << (i - 2);
    }
    request.num_lines = static_cast<unsigned>(argc - 2);
    std::strncpy(request.consumer, "gpio_set_together", sizeof request.consumer - 1);
    int chip = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (chip < 0 || ::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0 ||
        ::ioctl(request.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) != 0) {
        std::fprintf(stderr, "gpio_set_together: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
