# SPDX-License-Identifier: MIT
# Component "dkms", the Debian package pxb7342-dkms: the kernel driver's
# source for DKMS in /usr/src/pxb7342-VERSION, its udev rule, a modprobe.d
# example and pxb7342(4). Its postinst makes the group pxb7342 and has DKMS
# build the module for every installed kernel.
set(pxb_dkms_dir ${CMAKE_BINARY_DIR}/dkms)
configure_file(${PROJECT_SOURCE_DIR}/kernel/dkms.conf.in ${pxb_dkms_dir}/dkms.conf @ONLY)
foreach(script postinst prerm)
  configure_file(${PROJECT_SOURCE_DIR}/kernel/debian/${script} ${pxb_dkms_dir}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()

set(pxb_dkms_source src/pxb7342-${PROJECT_VERSION})
install(FILES kernel/pxb7342.c kernel/pxb7342_compat.h kernel/Kbuild kernel/Makefile ${pxb_dkms_dir}/dkms.conf
        DESTINATION ${pxb_dkms_source} COMPONENT dkms)
install(FILES kernel/udev/60-pxb7342.rules DESTINATION lib/udev/rules.d COMPONENT dkms)
install(FILES kernel/modprobe.d/pxb7342.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pxb7342-dkms/examples
        COMPONENT dkms)
pxb_deb_package(COMPONENT dkms PACKAGE pxb7342-dkms SECTION kernel ARCHITECTURE all
  SUMMARY "kernel driver of the PXB-7342 ISA I/O card (DKMS)"
  DESCRIPTION "The pxb7342 module serves each card as GPIO lines (libgpiod), IIO D/A
channels (libiio, sysfs) and a port device /dev/pxb7342-N, for the members
of the group pxb7342 without root. DKMS builds it for every kernel."
  DEPENDS "dkms (>= 3), adduser, udev"
  CONTROL_EXTRA ${pxb_dkms_dir}/debian/postinst ${pxb_dkms_dir}/debian/prerm)
set(CPACK_DEBIAN_DKMS_PACKAGE_SHLIBDEPS OFF)
