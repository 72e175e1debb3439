// SPDX-License-Identifier: MIT
// dos_get_time of pc.h: the local time of day, from the system clock.
#include "pc.h"

#include <ctime>

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    *hour = static_cast<uint8_t>(local.tm_hour);
    *minute = static_cast<uint8_t>(local.tm_min);
    // A leap second counts as the minute's last.
    *second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    *hundredths = static_cast<uint8_t>(now.tv_nsec / 10'000'000);
}
