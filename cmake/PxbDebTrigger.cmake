# SPDX-License-Identifier: MIT
# Run by CPack after the packages are made: the library packages named in
# CPACK_PXB_TRIGGER_PACKAGES carry the ldconfig trigger, and the postinst and
# postrm that CPack writes for them (nothing but ldconfig calls) go.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  if(NOT package IN_LIST CPACK_PXB_TRIGGER_PACKAGES)
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    file(STRINGS ${tree}/DEBIAN/${script} lines REGEX "[^ \t]")
    list(FILTER lines EXCLUDE REGEX "^#|^set -e$|^if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then$|^[ \t]*ldconfig$|^fi$")
    if(lines)
      message(FATAL_ERROR "${name}: ${script} does more than call ldconfig: ${lines}")
    endif()
    file(REMOVE ${tree}/DEBIAN/${script})
  endforeach()
  file(READ ${tree}/DEBIAN/triggers triggers)
  if(NOT triggers MATCHES "activate-noawait ldconfig")
    message(FATAL_ERROR "${name}: no ldconfig trigger")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
