# SPDX-License-Identifier: MIT
# libpxb7342: the library a program of one's own links, shared (with a
# SONAME) and static. It holds the objects of the card driver, the console
# and the Linux host with its port bus and simulated card: every static or
# object library of the kit that these reach, found by walking their links,
# so that the host may split or join its inner libraries freely.
set(PXB_LIBRARY_ROOTS pxb_cardio pxb_textcon pxb_host pxb_portbus pxb_sim pxb_card_api)

function(pxb_collect_parts target parts_var externals_var)
  set(parts ${${parts_var}})
  set(externals ${${externals_var}})
  if(NOT TARGET ${target} OR ${target} IN_LIST parts)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
    if(NOT type STREQUAL "INTERFACE_LIBRARY" OR imported)
      list(APPEND externals ${target})
    endif()
    set(${externals_var} ${externals} PARENT_SCOPE)
    return()
  endif()
  list(APPEND parts ${target})
  set(links)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(value)
      list(APPEND links ${value})
    endif()
  endforeach()
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    string(REGEX REPLACE "^\\$<\\$<TARGET_EXISTS:([^>]*)>:([^>]*)>$" "\\2" link "${link}")
    if(link MATCHES "^\\$<" OR link STREQUAL "")
      continue()
    endif()
    if(TARGET ${link})
      pxb_collect_parts(${link} parts externals)
    elseif(NOT link IN_LIST externals)
      list(APPEND externals ${link})
    endif()
  endforeach()
  set(${parts_var} ${parts} PARENT_SCOPE)
  set(${externals_var} ${externals} PARENT_SCOPE)
endfunction()

set(pxb_parts)
set(pxb_externals)
foreach(root IN LISTS PXB_LIBRARY_ROOTS)
  if(NOT TARGET ${root})
    message(FATAL_ERROR "libpxb7342 needs the target ${root}")
  endif()
  pxb_collect_parts(${root} pxb_parts pxb_externals)
endforeach()
list(REMOVE_DUPLICATES pxb_externals)
foreach(external IN LISTS pxb_externals)
  if(external MATCHES "::" AND NOT TARGET ${external})
    message(FATAL_ERROR "libpxb7342 links ${external}, which is not seen here: "
                        "make it GLOBAL (pkg_check_modules(... IMPORTED_TARGET GLOBAL ...))")
  endif()
endforeach()
list(TRANSFORM pxb_parts REPLACE "(.+)" "$<TARGET_OBJECTS:\\1>" OUTPUT_VARIABLE pxb_objects)

add_library(pxb7342 SHARED ${pxb_objects})
add_library(pxb7342_static STATIC ${pxb_objects})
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
  foreach(part IN LISTS pxb_parts)
    add_dependencies(${library} ${part})
  endforeach()
endforeach()
target_link_libraries(pxb7342 PRIVATE ${pxb_externals})
# The static library brings what its objects need: in the build the host's
# own links, installed ncursesw (found again by PXB7342Config.cmake), the
# other system libraries and the C++ runtime, for programs linked as C.
set(pxb_system_libraries ${pxb_externals})
list(FILTER pxb_system_libraries EXCLUDE REGEX "::")
target_link_libraries(pxb7342_static INTERFACE
  $<BUILD_INTERFACE:${pxb_externals}>
  $<INSTALL_INTERFACE:PkgConfig::PXB7342_NCURSESW>
  ${pxb_system_libraries} stdc++ m)
message(STATUS "libpxb7342: ${pxb_parts}; links ${pxb_externals}")
