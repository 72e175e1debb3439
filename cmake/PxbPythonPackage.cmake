# SPDX-License-Identifier: MIT
# The Python package pxb7342 (component python), packaged as python3-pxb7342:
# pure Python for every architecture, on the kit's runtime library. Included
# by PxbPackage.cmake before CPack.
set(PXB_PYTHON_DIR lib/python3/dist-packages CACHE PATH
    "Where the Python package goes under the prefix (Debian's place for pure modules)")
file(GLOB pxb_python_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/pxb7342/*.py)
install(FILES ${pxb_python_modules} ${PROJECT_SOURCE_DIR}/python/pxb7342/py.typed
        DESTINATION ${PXB_PYTHON_DIR}/pxb7342 COMPONENT python)
install(FILES ${PROJECT_SOURCE_DIR}/python/pxb7342_pytest.py DESTINATION ${PXB_PYTHON_DIR} COMPONENT python)
# The .dist-info folder, so that pytest finds the plugin's entry point.
find_program(PXB_PYTHON3_FOR_INSTALL python3 PATHS /usr/bin NO_DEFAULT_PATH)
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PXB_PYTHON_DIR}\")
  execute_process(COMMAND ${PXB_PYTHON3_FOR_INSTALL} ${PROJECT_SOURCE_DIR}/python/pxb7342_build.py dist-info \${dir}
                  COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS \"Installing: \${dir}/pxb7342-${PROJECT_VERSION}.dist-info\")" COMPONENT python)

# Byte code Python wrote beside the modules goes with them.
configure_file(${CMAKE_CURRENT_LIST_DIR}/python3-pxb7342.prerm.in ${CMAKE_BINARY_DIR}/python-control/prerm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)
# The library it loads (libpxb7342-core) is in the runtime package, of the
# same version.
pxb_deb_package(COMPONENT python PACKAGE python3-pxb7342 SECTION python ARCHITECTURE all
  SUMMARY "PXB-7342 I/O card from Python"
  DESCRIPTION "The Card class over libpxb7342-core (ctypes), its exceptions, and a pytest
plugin whose fixture pxb7342_card gives each test a fresh simulated card, or
with --pxb7342-card hw the real card."
  REQUIRES runtime DEPENDS "python3 (>= 3.9)"
  CONTROL_EXTRA ${CMAKE_BINARY_DIR}/python-control/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pytest")
