# What `cmake --install` puts where, the CMake package and the pkg-config
# file for module authors, and the Debian package that `cpack -G DEB` makes
# from the same rules.
install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "file(RPATH_CHANGE
  FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorn\"
  OLD_RPATH \"${VORN_BUILD_RPATH}\" NEW_RPATH \"\$ORIGIN/../lib\")")
# The unversioned link is for module authors who link with -lvornapi.
install(TARGETS vornapi vorn_api EXPORT vorn-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS folder LIBRARY DESTINATION ${VORN_INSTALL_EXTENSIONSDIR})
install(FILES ${PROJECT_SOURCE_DIR}/host/vornapi.h
        DESTINATION ${VORN_INSTALL_INCLUDEDIR})

# Module authors build with find_package(vorn) (vorn::api) or pkg-config
# (vornapi); both give include/ and include/vorn, so <vorn/vornapi.h> and
# "vornapi.h" both work. Each file finds its prefix from where it lies, so
# the same files serve /usr, a --prefix given at install time and the
# package's staging folder.
set(VORN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorn)
install(EXPORT vorn-targets NAMESPACE vorn:: DESTINATION ${VORN_INSTALL_CMAKEDIR})
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vorn-config.cmake.in
  ${PROJECT_BINARY_DIR}/vorn-config.cmake
  INSTALL_DESTINATION ${VORN_INSTALL_CMAKEDIR}
  PATH_VARS VORN_INSTALL_EXTENSIONSDIR)
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorn-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vorn-config.cmake
              ${PROJECT_BINARY_DIR}/vorn-config-version.cmake
        DESTINATION ${VORN_INSTALL_CMAKEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/vornapi.pc.in
               ${PROJECT_BINARY_DIR}/vornapi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vornapi.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page carries the project's version in its title line.
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorn.1 ${PROJECT_BINARY_DIR}/vorn.1
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorn.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.js" PATTERN module EXCLUDE)
# The example module, to build from its installed copy (tests/install does).
install(FILES ${PROJECT_SOURCE_DIR}/examples/module/hello.cpp
              ${PROJECT_SOURCE_DIR}/examples/module/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/module/Makefile
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/module)

# ---- Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(VORN_MAINTAINER "vorn maintainers <maintainers@vorn.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VORN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The project's sources name no licence: the copyright file says so, with
# the maintainer as the holder.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "script runner with the Folder class for walking folders")
# CPack puts the summary first and indents the rest as the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"vorn runs JavaScript files in SpiderMonkey 102 with extension modules
loaded. Its Folder module gives scripts a class that walks the entries of
a folder with their four-character type codes, extensions and dates.

The package also holds the host library libvornapi, its header, a CMake
package and a pkg-config file for building further extension modules, and
an example module; those need the engine's headers from libmozjs-102-dev.")
# dpkg-shlibdeps gives the engine's runtime package (libmozjs-102-0) and the
# C and C++ runtimes. The shlibs file tells the packages of other modules
# that libvornapi comes from this one; ours names libvornapi alone, where
# CPack's (GENERATE_SHLIBS) would take the modules, which have no soname,
# for libraries and warn about each.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The REPL loads the line editor by its soname rather than being linked with
# it, so dpkg-shlibdeps cannot see it: its package, named as Debian names a
# library's (libedit.so.2 in libedit2), is given here.
string(REGEX REPLACE "^(lib.*)\\.so\\.([0-9]+)$" "\\1\\2" VORN_LIBEDIT_PACKAGE
       ${VORN_LIBEDIT_SONAME})
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${VORN_LIBEDIT_PACKAGE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libmozjs-102-dev, pkg-config")
include(CPack)
