// SPDX-License-Identifier: MIT
// The machine-readable reports of pxbtest: one JSON object, and JUnit XML
// with a test case per bit and pattern and one per D/A channel.
#pragma once

#include "loopback_check.h"

#include <string>

// card: the card as the report names it ("sim:default", "hw:0x2C0");
// new_card: the test made that simulated card, it did not exist before.
std::string json_report(const LoopbackReport& r, const std::string& card, bool new_card);
// test_us: how long the whole test ran, in microseconds (the suite's time;
// each case's time is taken from the report).
std::string junit_report(const LoopbackReport& r, const std::string& card, bool new_card, uint64_t test_us);
