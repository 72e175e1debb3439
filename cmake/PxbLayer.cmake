# SPDX-License-Identifier: MIT
# pxb_layer(NAME SOURCES...): one layer of the kit's library, as a static
# library that the kit's programs and tests link. libpxb7342 is made of the
# objects of the layers PXB_LIBRARY_LAYERS lists (cmake/PxbLibrary.cmake).
include_guard(GLOBAL)
function(pxb_layer name)
  add_library(${name} STATIC ${ARGN})
endfunction()
