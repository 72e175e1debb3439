# SPDX-License-Identifier: MIT
# The DOS build of the kit, driven from the main build: target `dos` builds
# the five programs, PXBTEST.COM (the loopback self-test) and the
# screen-model program as .COM files with the DOS toolchain in
# ${PXB_DOS_BINARY_DIR}: bin/ holds the programs. With PXB_TESTS, test/ holds
# the test programs (the programs over a refusing driver, the screen-model
# program), test/traced/ every program over the test build of the DOS
# platform and test/tools/ the helpers of the DOSBox tests.
include_guard(GLOBAL)

if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  set(pxb_dos_default ON)
else()
  set(pxb_dos_default OFF)
endif()
option(PXB_DOS "Build the kit as DOS .COM programs too" ${pxb_dos_default})

if(PXB_DOS)
  include(ExternalProject)
  set(PXB_DOS_BINARY_DIR ${CMAKE_BINARY_DIR}/dos CACHE INTERNAL "")
  ExternalProject_Add(dos
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/platform/dos
    BINARY_DIR ${PXB_DOS_BINARY_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/dos-i386.cmake
      -DPXB_WERROR=${PXB_WERROR}
      -DPXB_TESTS=${PXB_TESTS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endif()
