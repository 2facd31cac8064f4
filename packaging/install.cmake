# What `cmake --install` puts where, the pkg-config file for module authors,
# and the Debian package that `cpack -G DEB` makes from the same rules.
install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The unversioned link is for module authors who link with -lvornapi.
install(TARGETS vornapi LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS folder LIBRARY DESTINATION ${VORN_INSTALL_EXTENSIONSDIR})
install(FILES ${PROJECT_SOURCE_DIR}/host/vornapi.h
        DESTINATION ${VORN_INSTALL_INCLUDEDIR})

# The .pc file finds its prefix from where it lies, so the same file serves
# /usr, a --prefix given at install time and the package's staging folder.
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
        FILES_MATCHING PATTERN "*.js")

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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "script runner with the Folder class for walking folders")
# CPack puts the summary first and indents the rest as the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"vorn runs JavaScript files in SpiderMonkey 102 with extension modules
loaded. Its Folder module gives scripts a class that walks the entries of
a folder with their four-character type codes, extensions and dates.

The package also holds the host library libvornapi, its header and a
pkg-config file for building further extension modules; those need the
engine's headers from libmozjs-102-dev.")
# dpkg-shlibdeps gives the engine's runtime package (libmozjs-102-0) and the
# C and C++ runtimes; the shlibs file lets it resolve our own library too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libmozjs-102-dev, pkg-config")
include(CPack)
