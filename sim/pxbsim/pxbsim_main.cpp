// SPDX-License-Identifier: MIT
#include "pxbsim_main.h"

int main(int argc, char** argv)
{
    // Nothing else belongs here: pxbsim_main() alone decides the exit status.
    return pxbsim_main(argc, argv);
}
