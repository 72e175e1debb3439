# SPDX-License-Identifier: MIT
# cmake -DPAGE=FILE -P man_warnings.cmake: fails when `man --warnings -l`
# says anything about FILE.
execute_process(COMMAND man --warnings -l ${PAGE}
                OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${PAGE} (status ${status}):\n${warnings}")
endif()
