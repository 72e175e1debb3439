# SPDX-License-Identifier: MIT
# libpxb7342: the library a program of one's own links, shared (with a
# SONAME) and static. It is made of the kit's layers named here, from the
# ground up; only the functions PXB_API marks (include/pxb7342/api.h) are
# seen from outside it.
set(PXB_LIBRARY_LAYERS
  pxb_card_text    # card/: the card a user names, numbers, quoted values
  pxb_cardio       # cardio/: the card driver
  pxb_textcon      # textcon/: the text console
  pxb_sim          # sim/card/: the simulated card
  pxb_ports        # platform/linux/ports/: what the real card needs
  pxb_card_choice  # platform/linux/card_choice/: the card layer
  pxb_port_bus     # platform/linux/: the port bus on it
  pxb_signal_guard # term/: the terminal given back on a signal
  pxb_term         # term/: keys
  pxb_card_api     # api/: the card API, a handle per card
  pxb_host_core    # platform/linux/: the PC under Linux
  pxb_host
)
# What the layers link outside the kit.
set(PXB_LIBRARY_EXTERNALS PkgConfig::NCURSESW)
if(NOT PXB_SHM_OPEN_IN_LIBC)
  list(APPEND PXB_LIBRARY_EXTERNALS rt)
endif()

# The names PXB_API marks in the installed headers: the library's whole
# interface. Whatever else the layers leave global (the standard library's
# inline templates) stays inside too.
set(pxb_api_names)
foreach(header api.h cardio.h textcon.h card.h dos_console.h)
  file(STRINGS ${PROJECT_SOURCE_DIR}/include/pxb7342/${header} lines REGEX "^PXB_API ")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)\\(" name "${line}")
    list(APPEND pxb_api_names ${CMAKE_MATCH_1})
  endforeach()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/include/pxb7342/cardio.h ${PROJECT_SOURCE_DIR}/include/pxb7342/textcon.h
  ${PROJECT_SOURCE_DIR}/include/pxb7342/card.h ${PROJECT_SOURCE_DIR}/include/pxb7342/dos_console.h)
list(JOIN pxb_api_names "\n" pxb_api_lines)
set(pxb_api_list ${CMAKE_CURRENT_BINARY_DIR}/pxb7342.symbols)
file(CONFIGURE OUTPUT ${pxb_api_list} CONTENT "${pxb_api_lines}\n")
list(JOIN pxb_api_names ";\n    " pxb_api_globals)
set(pxb_version_script ${CMAKE_CURRENT_BINARY_DIR}/pxb7342.map)
file(CONFIGURE OUTPUT ${pxb_version_script} CONTENT "{\n  global:\n    ${pxb_api_globals};\n  local: *;\n};\n")

list(TRANSFORM PXB_LIBRARY_LAYERS REPLACE "(.+)" "$<TARGET_OBJECTS:\\1>" OUTPUT_VARIABLE pxb_objects)
add_library(pxb7342 SHARED ${pxb_objects})
target_link_options(pxb7342 PRIVATE -Wl,--version-script=${pxb_version_script})
set_property(TARGET pxb7342 APPEND PROPERTY LINK_DEPENDS ${pxb_version_script})
# The static library is one object in which every symbol but the PXB_API
# ones is local: a program of one's own may define any other name.
set(pxb_static_object ${CMAKE_CURRENT_BINARY_DIR}/pxb7342_static.o)
add_custom_command(OUTPUT ${pxb_static_object}
  COMMAND ${CMAKE_LINKER} -r -o ${pxb_static_object}.all ${pxb_objects}
  COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${pxb_api_list} ${pxb_static_object}.all ${pxb_static_object}
  DEPENDS ${PXB_LIBRARY_LAYERS} ${pxb_api_list} COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Joining the layers of libpxb7342.a")
add_library(pxb7342_static STATIC ${pxb_static_object})
set_target_properties(pxb7342_static PROPERTIES LINKER_LANGUAGE CXX)
set_target_properties(pxb7342 PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} EXPORT_NAME pxb7342)
set_target_properties(pxb7342_static PROPERTIES OUTPUT_NAME pxb7342 EXPORT_NAME pxb7342_static)
foreach(library pxb7342 pxb7342_static)
  set_target_properties(${library} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_include_directories(${library} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
target_link_libraries(pxb7342 PRIVATE ${PXB_LIBRARY_EXTERNALS})
# The static library brings what its objects need: in the build ncursesw of
# the host, installed ncursesw (found again by PXB7342Config.cmake), the
# other system libraries and the C++ runtime, for programs linked as C.
set(pxb_system_libraries ${PXB_LIBRARY_EXTERNALS})
list(FILTER pxb_system_libraries EXCLUDE REGEX "::")
target_link_libraries(pxb7342_static INTERFACE
  $<BUILD_INTERFACE:PkgConfig::NCURSESW>
  $<INSTALL_INTERFACE:PkgConfig::PXB7342_NCURSESW>
  ${pxb_system_libraries} stdc++ m)
