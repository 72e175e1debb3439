// SPDX-License-Identifier: MIT
// The machine-readable reports of pxbtest: one JSON object, and JUnit XML
// with a test case per bit and pattern and one per D/A channel.
#pragma once

#include "loopback_check.h"

#include <string>

// card: the card as the report names it ("sim:default", "hw:0x2C0").
std::string json_report(const LoopbackReport& r, const std::string& card);
// seconds: how long the test ran.
std::string junit_report(const LoopbackReport& r, const std::string& card, double seconds);
