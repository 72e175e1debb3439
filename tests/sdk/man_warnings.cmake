# SPDX-License-Identifier: MIT
# cmake -DPAGE=FILE -DVERSION=V -P man_warnings.cmake: fails when
# `man --warnings -l` says anything about FILE, or when the page as man shows
# it lacks the kit's header ("NAME(S)  PXB-7342 kit  NAME(S)") or, in its
# footer, the kit's version ("PXB-7342 kit V").
execute_process(COMMAND man --warnings -l ${PAGE}
                OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${PAGE} (status ${status}):\n${warnings}")
endif()
execute_process(COMMAND sh -c "MANWIDTH=80 MAN_KEEP_FORMATTING= man -l \"$1\" | col -bx" sh ${PAGE}
                OUTPUT_VARIABLE shown RESULT_VARIABLE status)
string(REGEX REPLACE "\n+$" "" shown "${shown}")
string(REGEX MATCH "^[^\n]*" header "${shown}")
string(REGEX MATCH "[^\n]*$" footer "${shown}")
get_filename_component(name ${PAGE} NAME_WE)
get_filename_component(section ${PAGE} EXT)
string(SUBSTRING ${section} 1 -1 section)
string(TOUPPER "${name}(${section})" title)
string(REGEX REPLACE "([()])" "\\\\\\1" title_pattern "${title}")
if(NOT header MATCHES "^${title_pattern} +PXB-7342 kit +${title_pattern}$")
  message(FATAL_ERROR "${PAGE}: header \"${header}\", not \"${title}  PXB-7342 kit  ${title}\"")
endif()
if(NOT footer MATCHES "^PXB-7342 kit ${VERSION} ")
  message(FATAL_ERROR "${PAGE}: footer \"${footer}\" does not begin with \"PXB-7342 kit ${VERSION}\"")
endif()
