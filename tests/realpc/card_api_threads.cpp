// SPDX-License-Identifier: MIT
// card_api_threads MODE WORD1 WORD2: the card API on the real card from
// threads, in the guest. The real card's ports are granted per thread.
//   keep        a thread is started, then "hw" is opened; WORD1 is written
//               from a thread started after the open, then WORD2 from the
//               one started before it
//   drop        the same, the open asked to give up privileges
//   drop-alone  "hw" opened with privileges given up in a process of one
//               thread, then WORD1 written from a thread started after it
// Prints "open ERROR", "after ERROR", "before ERROR" lines: 0, or the error
// code and the library's message.
#include "pxb7342/card.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

std::string result(int error)
{
    return error == PXB7342_OK ? "0" : std::to_string(error) + " " + pxb7342_last_error();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "keep" && mode != "drop" && mode != "drop-alone") {
        std::fprintf(stderr, "usage: card_api_threads keep|drop|drop-alone WORD1 WORD2\n");
        return 2;
    }
    const int first = static_cast<int>(std::strtol(argv[2], nullptr, 0));
    const int second = static_cast<int>(std::strtol(argv[3], nullptr, 0));

    std::mutex lock;
    std::condition_variable opened;
    pxb7342_card* card = nullptr;
    bool ready = false;
    std::string before_result;
    std::optional<std::thread> before;
    if (mode != "drop-alone")
        before.emplace([&] {
            std::unique_lock<std::mutex> hold(lock);
            opened.wait(hold, [&] { return ready; });
            if (card)
                before_result = result(pxb7342_do_write(card, second));
        });
    auto release_before = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            ready = true;
        }
        opened.notify_one();
        if (before)
            before->join();
    };

    const int error = pxb7342_open("hw", mode == "keep" ? 0 : PXB7342_OPEN_DROP_PRIVILEGES, &card);
    std::printf("open %s\n", result(error).c_str());
    if (error != PXB7342_OK) {
        card = nullptr;
        release_before();
        return 0;
    }
    std::string after_result;
    std::thread after([&] { after_result = result(pxb7342_do_write(card, first)); });
    after.join();
    std::printf("after %s\n", after_result.c_str());
    release_before();
    if (before)
        std::printf("before %s\n", before_result.c_str());
    pxb7342_close(card);
    return 0;
}
