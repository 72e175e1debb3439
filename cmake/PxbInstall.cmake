# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the Debian packages of CPack.
# Component "runtime": libpxb7342.so.N. Component "kit": the programs, the
# manual pages of sections 1 and 7, the documents. Component "dev": headers, the linker's
# libpxb7342.so and libpxb7342.a, pxb7342.pc, the CMake package, section 3
# and the examples.
#
# A program is installed by naming it in the first install() below (bin/,
# component kit); its page man/NAME.1 is installed by the glob further on.
include(CMakePackageConfigHelpers)

install(TARGETS pxbutil pxbcal pxbsim pxbio pxbtest)
# Generic names: the demonstrations are the driver's examples, run from here.
install(TARGETS dademo dodemo didemo DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pxb7342)

install(TARGETS pxb7342 EXPORT PXB7342Targets
  LIBRARY COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS pxb7342_static EXPORT PXB7342Targets ARCHIVE COMPONENT dev)
install(FILES include/pxb7342/api.h include/pxb7342/cardio.h include/pxb7342/textcon.h include/pxb7342/card.h
              include/pxb7342/dos_console.h
              ${CMAKE_BINARY_DIR}/include/pxb7342/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pxb7342 COMPONENT dev)

# pxb7342.pc names the prefix given at install time (cmake --install --prefix,
# CPack's /usr), not the one configured.
install(CODE "
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/pxb7342.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pxb7342.pc.in \${pc} @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \${pc})" COMPONENT dev)

set(pxb_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/PXB7342)
install(EXPORT PXB7342Targets NAMESPACE PXB7342:: DESTINATION ${pxb_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/PXB7342Config.cmake.in
  ${CMAKE_BINARY_DIR}/PXB7342Config.cmake INSTALL_DESTINATION ${pxb_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/PXB7342ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/PXB7342Config.cmake ${CMAKE_BINARY_DIR}/PXB7342ConfigVersion.cmake
        DESTINATION ${pxb_cmake_dir} COMPONENT dev)

# Every manual page of man/, compressed, in the folder of its section; the
# pages of the three demonstrations are one.
file(GLOB pxb_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
set(pxb_man_gz)
foreach(page IN LISTS pxb_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[1-9]$" section ${name})
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${page} ${gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND pxb_man_gz ${gz})
  set(component kit)
  if(section STREQUAL "3")
    set(component dev)
  elseif(section STREQUAL "4")
    set(component dkms)  # the kernel driver's page
  endif()
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
add_custom_target(pxb_man_pages ALL DEPENDS ${pxb_man_gz})
foreach(alias dodemo didemo)
  install(CODE "file(CREATE_LINK dademo.1.gz \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${alias}.1.gz\" SYMBOLIC)"
          COMPONENT kit)
endforeach()
# A manual page per public function of the driver and of the card API
# (`man pxb7342_open`), each a link to cardio(3), which describes them all.
# The list is the headers' own (every PXB_API function), so that a function
# declared there has its page.
foreach(header cardio.h card.h)
  set(path ${PROJECT_SOURCE_DIR}/include/pxb7342/${header})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(STRINGS ${path} declarations REGEX "^PXB_API ")
  foreach(declaration IN LISTS declarations)
    if(declaration MATCHES "([A-Za-z_][A-Za-z0-9_]*)\\(")
      install(CODE "file(CREATE_LINK cardio.3.gz \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man3/${CMAKE_MATCH_1}.3.gz\" SYMBOLIC)"
              COMPONENT dev)
    endif()
  endforeach()
endforeach()

install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT kit)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT kit
        FILES_MATCHING PATTERN "*.png" PATTERN "*.md")
install(FILES demos/dademo.cpp demos/dodemo.cpp demos/didemo.cpp demos/demo_frame.cpp
              demos/demo_frame.h examples/Makefile
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)

# The DOS programs, to copy to a PC.
if(PXB_DOS)
  install(DIRECTORY ${PXB_DOS_BINARY_DIR}/bin/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pxb7342/dos
          COMPONENT kit FILES_MATCHING PATTERN "*.COM")
endif()

include(cmake/PxbPackage.cmake)
