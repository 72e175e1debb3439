# SPDX-License-Identifier: MIT
# libpxb7342-core: the card API of pxb7342/card.h alone, for programs that do
# not draw and for the Python package. It holds the API, the simulated card
# and the real card's ports, and loads no terminal library. Only the API's
# functions are exported.
set(pxb_core_parts pxb_card_api pxb_card_choice pxb_sim pxb_ports pxb_card_text)
list(TRANSFORM pxb_core_parts REPLACE "(.+)" "$<TARGET_OBJECTS:\\1>" OUTPUT_VARIABLE pxb_core_objects)
add_library(pxb7342_core SHARED ${pxb_core_objects})
set_target_properties(pxb7342_core PROPERTIES
  OUTPUT_NAME pxb7342-core VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME pxb7342_core LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pxb7342-core.map)
target_link_options(pxb7342_core PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/pxb7342-core.map)
# The C++ runtime linked in, its symbols hidden with the rest (the map):
# a program in C (or Python) on the library loads no libstdc++, libm or
# libgcc_s, and starts about as fast as one without it. Only the card API's
# C functions cross the library's edge, so the runtime of a C++ program that
# loads it besides never meets this one. The sanitizer builds keep the
# shared runtime, which their own runtime needs.
if(NOT PXB_SANITIZE AND NOT PXB_FUZZ)
  target_link_options(pxb7342_core PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL
                      -Wl,--gc-sections -Wl,--as-needed)
endif()
target_include_directories(pxb7342_core PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
if(NOT PXB_SHM_OPEN_IN_LIBC)
  target_link_libraries(pxb7342_core PRIVATE rt)
endif()

install(TARGETS pxb7342_core EXPORT PXB7342Targets LIBRARY COMPONENT runtime NAMELINK_COMPONENT dev)
install(CODE "
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/pxb7342-core.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pxb7342-core.pc.in \${pc} @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \${pc})" COMPONENT dev)
