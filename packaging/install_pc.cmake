# SPDX-License-Identifier: MIT
# Run at install time (`cmake --install`, cpack) with VORN_PC_TEMPLATE,
# VORN_PC_LIBDIR and VORN_PC_ARCH set: writes vornapi.pc naming the prefix it
# is installed into.
set(VORN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(dir "${VORN_PC_LIBDIR}/pkgconfig")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND VORN_PC_ARCH)
  set(dir "${VORN_PC_LIBDIR}/${VORN_PC_ARCH}/pkgconfig")
endif()
set(pc "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dir}/vornapi.pc")
message(STATUS "Installing: ${pc}")
configure_file("${VORN_PC_TEMPLATE}" "${pc}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc}")
