// SPDX-License-Identifier: MIT
// The main of unit tests that reach the port bus: the bus starts empty, so
// that no test opens the card PXB7342_CARD names.
#include "host.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    host_use_port_backend(empty_port_backend());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
