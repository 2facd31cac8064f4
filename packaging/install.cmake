# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, the CMake package and the pkg-config
# file for module authors, and the Debian packages that `cpack -G DEB` makes
# from the same rules. Each rule belongs to the component of one package,
# split as Debian splits a library:
#   lib   libvornapi0     the host library, by its soname
#   dev   libvornapi-dev  the header, the unversioned link, the CMake package,
#                         the pkg-config file and the example module
#   vorn  vorn            the runner, the Folder module, the manual page and
#                         the example scripts
set(VORN_LIB_PACKAGE libvornapi${VORN_API_VERSION_MAJOR})

install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vorn)
install(CODE "file(RPATH_CHANGE
  FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorn\"
  OLD_RPATH \"${VORN_BUILD_RPATH}\" NEW_RPATH \"\$ORIGIN/../lib\")"
  COMPONENT vorn)
# The unversioned link is for module authors who link with -lvornapi.
install(TARGETS vornapi vorn_api EXPORT vorn-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(TARGETS folder LIBRARY DESTINATION ${VORN_INSTALL_EXTENSIONSDIR} COMPONENT vorn)
install(FILES ${PROJECT_SOURCE_DIR}/host/vornapi.h
        DESTINATION ${VORN_INSTALL_INCLUDEDIR} COMPONENT dev)

# Module authors build with find_package(vorn) (vorn::api) or pkg-config
# (vornapi); both give include/ and include/vorn, so <vorn/vornapi.h> and
# "vornapi.h" both work. The CMake package finds its prefix from where it
# lies, so it serves /usr, a --prefix given at install time and a tree moved
# after installing.
set(VORN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorn)
install(EXPORT vorn-targets NAMESPACE vorn:: DESTINATION ${VORN_INSTALL_CMAKEDIR}
        COMPONENT dev)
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
        DESTINATION ${VORN_INSTALL_CMAKEDIR} COMPONENT dev)
# The pkg-config file names the prefix it is installed into, so the flags it
# gives are plain (-I/usr/include, which pkg-config then leaves out); a tree
# moved after installing is served by `pkg-config
# --define-variable=prefix=DIR`. Installed into /usr it lies in Debian's
# multiarch folder, where cross-compiling pkg-config looks (as GNUInstallDirs
# puts libraries there for /usr alone).
set(VORN_PC_PREFIX "@VORN_PC_PREFIX@")  # filled in by install_pc.cmake
configure_file(${CMAKE_CURRENT_LIST_DIR}/vornapi.pc.in ${PROJECT_BINARY_DIR}/vornapi.pc.in @ONLY)
install(CODE "set(VORN_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/vornapi.pc.in\")
  set(VORN_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VORN_PC_ARCH \"${CMAKE_LIBRARY_ARCHITECTURE}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_pc.cmake\")"
  COMPONENT dev)

# The manual page: the tree's copy with the version put into its title
# line, compressed as Debian installs manual pages.
file(READ ${CMAKE_CURRENT_LIST_DIR}/vorn.1 page)
string(REGEX REPLACE "(\n\\.TH VORN 1 [^ \n]+) vorn " "\\1 \"vorn ${PROJECT_VERSION}\" " page
       "${page}")
if(NOT page MATCHES "\n\\.TH VORN 1 [^\n]*\"vorn ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "packaging/vorn.1: its title line is not '.TH VORN 1 DATE vorn ...'")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/vorn.1 CONTENT "${page}" @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/vorn.1 ${CMAKE_CURRENT_LIST_DIR}/changelog
             ${PROJECT_SOURCE_DIR}/LICENSE)
# gzip -n: no name or time in the header, so each build gives the same bytes.
function(vorn_gzip from to)
  execute_process(COMMAND gzip -9nc INPUT_FILE ${from} OUTPUT_FILE ${to}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${from}: ${failed}")
  endif()
endfunction()
vorn_gzip(${PROJECT_BINARY_DIR}/vorn.1 ${PROJECT_BINARY_DIR}/vorn.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/vorn.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT vorn)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT vorn
        FILES_MATCHING PATTERN "*.js" PATTERN module EXCLUDE)
# The example module, to build from its installed copy (tests/install does).
install(FILES ${PROJECT_SOURCE_DIR}/examples/module/hello.cpp
              ${PROJECT_SOURCE_DIR}/examples/module/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/module/Makefile
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/module COMPONENT dev)

# ---- the copyright, changelog and lintian overrides of each package -------
set(VORN_MAINTAINER "vorn maintainers <maintainers@vorn.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
# The copyright file in Debian's machine-readable form, its holder and
# licence text taken from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the MIT licence text")
endif()
set(VORN_COPYRIGHT ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" VORN_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " VORN_LICENSE_TEXT " ${VORN_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
# The changelog's latest entry gives the packages' Debian revision; its
# upstream version must be the project's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^vorn \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: its first line is not 'vorn (VERSION-REVISION) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the latest entry is for ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}: add an entry for it")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
vorn_gzip(${CMAKE_CURRENT_LIST_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
# vorn's copyright file is part of every install; the rest are the Debian
# packages' own, which a plain `cmake --install` leaves out.
foreach(component_package IN ITEMS vorn:vorn lib:${VORN_LIB_PACKAGE} dev:libvornapi-dev)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  if(package STREQUAL vorn)
    install(FILES ${PROJECT_BINARY_DIR}/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  else()
    install(FILES ${PROJECT_BINARY_DIR}/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
            EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# ---- Debian packages ------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install rules see the packages' prefix (/usr) rather than the staging
# folder, which comes as DESTDIR: the pkg-config file names that prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${VORN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vorn lib dev)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(VORN_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

set(CPACK_DEBIAN_VORN_PACKAGE_NAME vorn)
set(CPACK_DEBIAN_VORN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_VORN_DESCRIPTION
"script runner with the Folder class for walking folders
vorn runs JavaScript files in SpiderMonkey 102 with extension modules
loaded. Its Folder module gives scripts a class that walks the entries of
a folder with their four-character type codes, extensions and dates.
Further modules are loaded from /usr/local/lib/vorn/extensions and from
each user's ~/.local/share/vorn/extensions.")
# dpkg-shlibdeps gives the engine's runtime package (libmozjs-102-0) and the
# C and C++ runtimes; it finds our library in the build tree, which no
# package owns, so the runner's exact version of it is named here: the
# runner also calls the library's routines for embedders, which modules
# never see. The REPL loads the line editor by its soname rather than being
# linked with it, so dpkg-shlibdeps cannot see it: its package, named as
# Debian names a library's (libedit.so.2 in libedit2), is named here too.
set(CPACK_DEBIAN_VORN_PACKAGE_SHLIBDEPS ON)
string(REGEX REPLACE "^(lib.*)\\.so\\.([0-9]+)$" "\\1\\2" VORN_LIBEDIT_PACKAGE
       ${VORN_LIBEDIT_SONAME})
set(CPACK_DEBIAN_VORN_PACKAGE_DEPENDS
    "${VORN_LIB_PACKAGE} (= ${VORN_DEB_VERSION}), ${VORN_LIBEDIT_PACKAGE}")
set(CPACK_DEBIAN_VORN_PACKAGE_SUGGESTS libvornapi-dev)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${VORN_LIB_PACKAGE})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION
"host library for vorn extension modules
libvornapi is the host library of vorn: it loads extension modules, gives
them classes, messages, symbols and error posting, and walks folders of
the file system for them. vorn and every extension module need it.")
# The shlibs file tells the packages of other modules what libvornapi.so.0
# needs; the ldconfig trigger updates the loader's cache. CPack would run
# dpkg-shlibdeps on this package too, and with it write maintainer scripts
# that call ldconfig themselves: its dependencies come from
# cpack_project.cmake instead, which runs dpkg-shlibdeps on its own.
configure_file(${CMAKE_CURRENT_LIST_DIR}/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/debian/shlibs ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS OFF)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvornapi-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
"development files for vorn extension modules
The header vorn/vornapi.h, a CMake package (find_package(vorn)) and a
pkg-config file (vornapi) for building extension modules that vorn loads,
with an example module in /usr/share/doc/vorn/examples/module that builds
both ways. Modules built with them install into
/usr/local/lib/vorn/extensions.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${VORN_LIB_PACKAGE} (= ${VORN_DEB_VERSION}), libmozjs-102-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "vorn, cmake | pkg-config")

# Read by cpack itself: the date of the packages and the host library's
# dependencies.
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/library-file
     CONTENT "$<TARGET_FILE:vornapi>")
set(VORN_SOURCE_DIR ${PROJECT_SOURCE_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake.in
               ${PROJECT_BINARY_DIR}/debian/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/cpack_project.cmake)
include(CPack)
