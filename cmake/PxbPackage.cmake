# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder: pxb7342_VERSION_ARCH.deb (component
# kit) and pxb7342-dev_VERSION_ARCH.deb (component dev), their dependencies
# found by dpkg-shlibdeps. Configure with -DCMAKE_INSTALL_PREFIX=/usr, as for
# any package of the distribution.
set(CPACK_PACKAGE_NAME pxb7342)
set(CPACK_PACKAGE_VENDOR "The PXB-7342 Kit Authors")
set(CPACK_PACKAGE_CONTACT "The PXB-7342 Kit Authors <pxb7342@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "software kit of the PXB-7342 ISA I/O card")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kit dev)
set(CPACK_COMPONENT_DEV_DEPENDS kit)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_KIT_PACKAGE_NAME pxb7342)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME pxb7342-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libncurses-dev")
set(CPACK_COMPONENT_KIT_DESCRIPTION
  "software kit of the PXB-7342 ISA I/O card\n"
  "The card utility pxbutil, the calibration guide pxbcal, the demonstrations,\n"
  "the simulated card and its tool pxbsim, and libpxb7342, on a Linux terminal.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "PXB-7342 kit: headers and libraries for programs of one's own\n"
  "The driver and console headers, libpxb7342 for linking, pkg-config and\n"
  "CMake files, the manual pages of section 3 and the examples.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
