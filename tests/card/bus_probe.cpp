// SPDX-License-Identifier: MIT
// A small program of the kit's kind for the card tests: it runs the card
// driver (or raw port accesses) on the port bus as PXB7342_CARD selects,
// following the commands on its command line, and prints what it got.
//   init CARD BASE | da CHANNEL CODE | do PORT BYTE | di PORT |
//   in PORT | out PORT VALUE | do-count N | di-until PORT BYTE | ids
// It prints "main" first, so a test sees whether main was ever reached.

#include "cardio.h"
#include "pc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

long number(char** argv, int& i, int argc)
{
    if (i + 1 >= argc) {
        std::fprintf(stderr, "bus_probe: %s needs more values\n", argv[i]);
        std::exit(64);
    }
    return std::strtol(argv[++i], nullptr, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::printf("main\n");
    for (int i = 1; i < argc; ++i) {
        std::string command = argv[i];
        if (command == "init") {
            auto card = static_cast<int16_t>(number(argv, i, argc));
            auto base = static_cast<int16_t>(number(argv, i, argc));
            std::printf("init %d\n", _7342_Init(card, base));
        } else if (command == "da") {
            auto channel = static_cast<int16_t>(number(argv, i, argc));
            auto code = static_cast<uint16_t>(number(argv, i, argc));
            std::printf("da %d\n", _7342_DA(channel, code));
        } else if (command == "do") {
            auto port = static_cast<int16_t>(number(argv, i, argc));
            auto byte = static_cast<uint8_t>(number(argv, i, argc));
            std::printf("do %d\n", _7342_DO(port, byte));
        } else if (command == "di") {
            auto port = static_cast<int16_t>(number(argv, i, argc));
            uint8_t byte = 0;
            int16_t status = _7342_DI(port, &byte);
            std::printf("di %d 0x%02X\n", status, byte);
        } else if (command == "in") {
            auto port = static_cast<uint16_t>(number(argv, i, argc));
            std::printf("in 0x%02X\n", port_in(port));
        } else if (command == "out") {
            auto port = static_cast<uint16_t>(number(argv, i, argc));
            auto value = static_cast<uint8_t>(number(argv, i, argc));
            port_out(port, value);
            std::printf("out\n");
        } else if (command == "do-count") {
            long count = number(argv, i, argc);
            for (long n = 0; n < count; ++n)
                _7342_DO(0, static_cast<uint8_t>(n));
            std::printf("do-count %ld\n", count);
        } else if (command == "di-until") {
            // Waits (at most a minute) for another process to set the input.
            auto port = static_cast<int16_t>(number(argv, i, argc));
            auto wanted = static_cast<uint8_t>(number(argv, i, argc));
            auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            uint8_t byte = 0;
            _7342_DI(port, &byte);
            if (byte != wanted) {
                std::printf("waiting\n");
                std::fflush(stdout);
            }
            while (byte != wanted && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                _7342_DI(port, &byte);
            }
            std::printf("di-until 0x%02X\n", byte);
        } else if (command == "ids") {
            uid_t real, effective, saved;
            getresuid(&real, &effective, &saved);
            std::printf("ids %u %u %u\n", real, effective, saved);
        } else {
            std::fprintf(stderr, "bus_probe: unknown command %s\n", argv[i]);
            return 64;
        }
        std::fflush(stdout);
    }
    return 0;
}
