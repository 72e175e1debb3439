# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder: one Debian package per install
# component, each declared below with pxb_deb_package(). A part of the kit
# with a package of its own declares it the same way, in a cmake file of its
# own included at the end of this one.
#
#   pxb_deb_package(COMPONENT name PACKAGE deb-name SECTION section
#                   SUMMARY "one line" DESCRIPTION "a paragraph, no semicolon"
#                   [ARCHITECTURE all] [REQUIRES component...] [DEPENDS "deb (>= v)"]
#                   [CONTROL_EXTRA file...])
#
# Every package gets usr/share/doc/<deb-name>/copyright and changelog.gz; the
# dependencies on shared libraries are found by dpkg-shlibdeps, those on other
# components of the kit (REQUIRES) are exact versions.
set(PXB_DEB_MAINTAINER "The PXB-7342 Kit Authors <maintainers@pxb7342.org>"
    CACHE STRING "Maintainer of the Debian packages (name <mail>)")

set(CPACK_PACKAGE_NAME pxb7342)
set(CPACK_PACKAGE_VENDOR "The PXB-7342 Kit Authors")
set(CPACK_PACKAGE_CONTACT "${PXB_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before every
# package's own synopsis.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# A package of the distribution lives in /usr, whatever the build's prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PXB_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE pxb7342)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

# The Debian changelog of every package: its newest entry is this version.
set(pxb_deb_dir ${CMAKE_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${pxb_deb_dir}/changelog @ONLY)
file(STRINGS ${pxb_deb_dir}/changelog pxb_deb_newest LIMIT_COUNT 1)
if(NOT pxb_deb_newest MATCHES "^pxb7342 \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in: the newest entry is not ${PROJECT_VERSION}: ${pxb_deb_newest}")
endif()
add_custom_command(OUTPUT ${pxb_deb_dir}/changelog.gz
  COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${pxb_deb_dir}/changelog ${pxb_deb_dir}/changelog.gz
  DEPENDS ${pxb_deb_dir}/changelog VERBATIM)
add_custom_target(pxb_deb_changelog ALL DEPENDS ${pxb_deb_dir}/changelog.gz)

set(CPACK_COMPONENTS_ALL)
macro(pxb_deb_package)
  cmake_parse_arguments(PDP "" "COMPONENT;PACKAGE;SECTION;SUMMARY;DESCRIPTION;ARCHITECTURE;DEPENDS"
                        "REQUIRES;CONTROL_EXTRA" ${ARGN})
  string(TOUPPER ${PDP_COMPONENT} pdp_c)
  list(APPEND CPACK_COMPONENTS_ALL ${PDP_COMPONENT})
  set(CPACK_DEBIAN_${pdp_c}_PACKAGE_NAME ${PDP_PACKAGE})
  set(CPACK_DEBIAN_${pdp_c}_PACKAGE_SECTION ${PDP_SECTION})
  set(CPACK_DEBIAN_${pdp_c}_DESCRIPTION "${PDP_SUMMARY}\n${PDP_DESCRIPTION}")
  set(CPACK_COMPONENT_${pdp_c}_DESCRIPTION "${PDP_DESCRIPTION}")
  set(CPACK_COMPONENT_${pdp_c}_DEPENDS ${PDP_REQUIRES})
  if(PDP_ARCHITECTURE)
    set(CPACK_DEBIAN_${pdp_c}_PACKAGE_ARCHITECTURE ${PDP_ARCHITECTURE})
  endif()
  if(PDP_DEPENDS)
    set(CPACK_DEBIAN_${pdp_c}_PACKAGE_DEPENDS "${PDP_DEPENDS}")
  endif()
  if(PDP_CONTROL_EXTRA)
    set(CPACK_DEBIAN_${pdp_c}_PACKAGE_CONTROL_EXTRA ${PDP_CONTROL_EXTRA})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${pxb_deb_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PDP_PACKAGE} COMPONENT ${PDP_COMPONENT})
endmacro()

pxb_deb_package(COMPONENT runtime PACKAGE libpxb7342-1 SECTION libs
  SUMMARY "library of the PXB-7342 ISA I/O card kit"
  DESCRIPTION "libpxb7342: the card driver, the text console and the Linux host
with its port bus and simulated card, for programs of one's own that drive
the PXB-7342."
  CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
pxb_deb_package(COMPONENT kit PACKAGE pxb7342 SECTION electronics
  SUMMARY "software kit of the PXB-7342 ISA I/O card"
  DESCRIPTION "The card utility pxbutil, the calibration guide pxbcal, the
demonstrations, the simulated card with its tool pxbsim, pxbio and the
loopback self-test pxbtest, on a Linux terminal, and the kit's DOS programs.
Its postinst makes the system user pxb7342 that pxbmodbusd runs as when root
starts it."
  DEPENDS "adduser"
  CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/kit/postinst)
pxb_deb_package(COMPONENT dev PACKAGE pxb7342-dev SECTION libdevel
  SUMMARY "headers and libraries of the PXB-7342 kit"
  DESCRIPTION "The driver and console headers, libpxb7342 for linking, pkg-config
and CMake files, the manual pages of section 3 and the examples."
  REQUIRES runtime DEPENDS "libncurses-dev")

# The packages of other parts of the kit, each in a file of its own.
include(${CMAKE_CURRENT_LIST_DIR}/PxbPythonPackage.cmake)  # python3-pxb7342
include(${CMAKE_CURRENT_LIST_DIR}/PxbDkms.cmake)  # pxb7342-dkms, the kernel driver

# CPack writes the ldconfig calls of old into a library package's scripts;
# the package's trigger does that work now, so the scripts are taken out.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PxbDebTrigger.cmake)
set(CPACK_PXB_TRIGGER_PACKAGES libpxb7342-1)
include(CPack)
