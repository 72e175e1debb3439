# SPDX-License-Identifier: MIT
# The kit's version (project()) as a header, <pxb7342/version.h>, for the
# --version of every program; installed with the other headers.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${CMAKE_BINARY_DIR}/include/pxb7342/version.h @ONLY)
add_library(pxb_version INTERFACE)
target_include_directories(pxb_version INTERFACE ${CMAKE_BINARY_DIR}/include)

# pxb_kit_command_line(TARGET): the program of the kit named TARGET answers
# --help and --version, and refuses any other argument, before anything of
# it runs (cli/kit_command_line.cpp). Only the kit's programs get
# this; a program of one's own on libpxb7342 keeps its arguments.
function(pxb_kit_command_line target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cli/kit_command_line.cpp)
  target_compile_definitions(${target} PRIVATE PXB_KIT_PROGRAM="${target}")
  target_link_libraries(${target} PRIVATE pxb_version pxb_kit_version pxb_card_option pxb_output_check)
endfunction()
