// SPDX-License-Identifier: MIT
// The answer to --version of every program of the kit.
#pragma once

// Prints "PROGRAM (PXB-7342 kit) VERSION", the copyright and the licence.
void print_kit_version(const char* program);
