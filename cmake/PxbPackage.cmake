# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder: pxb7342_VERSION_ARCH.deb (component
# kit) and pxb7342-dev_VERSION_ARCH.deb (component dev), their dependencies
# found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME pxb7342)
set(CPACK_PACKAGE_VENDOR "The PXB-7342 Kit Authors")
set(CPACK_PACKAGE_CONTACT "The PXB-7342 Kit Authors <pxb7342@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "software kit of the PXB-7342 ISA I/O card")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# A package of the distribution lives in /usr, whatever the build's prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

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
set(CPACK_DEBIAN_DEV_DESCRIPTION "headers and libraries of the PXB-7342 kit
The driver and console headers, libpxb7342 for linking, pkg-config and
CMake files, the manual pages of section 3 and the examples.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libncurses-dev")
set(CPACK_COMPONENT_KIT_DESCRIPTION "The card utility pxbutil, the calibration guide pxbcal, the demonstrations,
the simulated card and its tool pxbsim, and libpxb7342, on a Linux terminal.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "The driver and console headers, libpxb7342 for linking, pkg-config and
CMake files, the manual pages of section 3 and the examples.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
# pxb7342-dkms, the kernel driver.
include(${CMAKE_CURRENT_LIST_DIR}/PxbDkms.cmake)
include(CPack)
