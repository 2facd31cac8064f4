#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages from the build folder into a temporary folder
# and checks them as Debian splits a library: the control fields, the files
# of each package, the ldconfig trigger and shlibs file of the library, the
# copyright file and changelog of each, and the flags of the pkg-config file.
# Skipped (77) off Debian.
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || exit 77
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "deb_test: $*" >&2
  exit 1
}
. "$(dirname "$0")/packages.sh"
make_packages "$build" "$tmp"

field() { dpkg-deb -f "$1" "$2"; }
version=$(field "$runner" Version)
# Fails unless the Depends field $3 of package $2 holds $1: a package name
# (of any version) or a relation written without blanks, "name(=version)".
relates() {
  echo "$3" | tr -d ' ' | tr ',' '\n' |
    awk -v want="$1" '$0 == want || index($0, want "(") == 1 {found = 1} END {exit !found}' ||
    fail "$2 does not depend on $1: $3"
}
for deb in "$lib" "$dev" "$runner"; do
  for f in Package Version Maintainer Section Description; do
    [ -n "$(field "$deb" "$f")" ] || fail "$(basename "$deb") has no $f field"
  done
  [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is of another version"
done
[ "$(field "$lib" Section)" = libs ] && [ "$(field "$dev" Section)" = libdevel ] ||
  fail "sections: $(field "$lib" Section), $(field "$dev" Section)"

# dpkg-shlibdeps found the engine and the C and C++ runtimes of the runner
# and the library; the runner and the development files take the library
# of their own version; the line editor the REPL loads is named by the
# packaging rules.
depends=$(field "$runner" Depends)
for p in "libvornapi0(=$version)" libmozjs-102-0 libc6 'libstdc++6' libedit2; do
  relates "$p" vorn "$depends"
done
for p in libmozjs-102-0 libc6 'libstdc++6'; do
  relates "$p" libvornapi0 "$(field "$lib" Depends)"
done
for p in "libvornapi0(=$version)" libmozjs-102-dev; do
  relates "$p" libvornapi-dev "$(field "$dev" Depends)"
done

# Each file in its package, and in no other.
dpkg-deb -c "$lib" | awk '{print $6}' | grep -v '/$' | sort >"$tmp/lib.files"
dpkg-deb -c "$dev" | awk '{print $6}' | grep -v '/$' | sort >"$tmp/dev.files"
dpkg-deb -c "$runner" | awk '{print $6}' | grep -v '/$' | sort >"$tmp/vorn.files"
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for entry in lib:usr/lib/libvornapi.so.0 lib:usr/lib/libvornapi.so.0.1.0 \
             lib:usr/share/doc/libvornapi0/copyright lib:usr/share/doc/libvornapi0/changelog.Debian.gz \
             dev:usr/lib/libvornapi.so dev:usr/include/vorn/vornapi.h \
             "dev:usr/lib/$arch/pkgconfig/vornapi.pc" dev:usr/lib/cmake/vorn/vorn-config.cmake \
             dev:usr/lib/cmake/vorn/vorn-targets.cmake \
             dev:usr/share/doc/vorn/examples/module/hello.cpp \
             dev:usr/share/doc/vorn/examples/module/CMakeLists.txt \
             dev:usr/share/doc/vorn/examples/module/Makefile \
             dev:usr/share/doc/libvornapi-dev/copyright \
             vorn:usr/bin/vorn vorn:usr/lib/vorn/extensions/folder.so \
             vorn:usr/share/man/man1/vorn.1.gz vorn:usr/share/doc/vorn/copyright \
             vorn:usr/share/doc/vorn/changelog.Debian.gz \
             vorn:usr/share/doc/vorn/examples/tree.js vorn:usr/share/doc/vorn/examples/find.js \
             vorn:usr/share/doc/vorn/examples/newest.js \
             vorn:usr/share/doc/vorn/examples/common.js; do
  grep -qx "\./${entry#*:}" "$tmp/${entry%%:*}.files" ||
    fail "${entry#*:} is not in the ${entry%%:*} package"
done
shared=$(sort "$tmp/lib.files" "$tmp/dev.files" "$tmp/vorn.files" | uniq -d)
[ -z "$shared" ] || fail "files in two packages: $shared"
# Nothing of the build machine: no build or test paths.
! grep -q -e '/build' -e '_test' "$tmp"/*.files || fail "stray files: $(grep -h -e /build -e _test "$tmp"/*.files)"

# The library's shlibs file names it at its own package, and the loader's
# cache is updated by the ldconfig trigger, not by maintainer scripts.
dpkg-deb -e "$lib" "$tmp/control"
[ "$(cat "$tmp/control/shlibs")" = "libvornapi 0 libvornapi0 (>= ${version%-*})" ] ||
  fail "shlibs: $(cat "$tmp/control/shlibs")"
[ "$(cat "$tmp/control/triggers")" = "activate-noawait ldconfig" ] ||
  fail "triggers: $(cat "$tmp/control/triggers" 2>&1)"
for deb in "$lib" "$dev" "$runner"; do
  rm -rf "$tmp/control" && dpkg-deb -e "$deb" "$tmp/control"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$tmp/control/$script" ] || fail "$(basename "$deb") has a $script"
  done
done

# Each package's copyright file is machine-readable, with the holder and
# the licence text of LICENSE, and its changelog's latest entry is of the
# package's version.
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
sed -n '/^Permission/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /' >"$tmp/licence"
for entry in "$lib:libvornapi0" "$dev:libvornapi-dev" "$runner:vorn"; do
  deb=${entry%:*} package=${entry##*:}
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" >"$tmp/copyright"
  for f in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
           'Upstream-Name: vorn' 'Files: \*' "Copyright: $holder" 'License: Expat'; do
    grep -qx "$f" "$tmp/copyright" || fail "$package's copyright lacks '$f':
$(cat "$tmp/copyright")"
  done
  sed -n '/^License: Expat$/,$p' "$tmp/copyright" | tail -n +2 | cmp -s - "$tmp/licence" ||
    fail "$package's copyright does not carry the text of LICENSE"
  latest=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/changelog.Debian.gz" |
           gzip -dc | head -n 1)
  case $latest in "vorn ($version) "*) ;; *) fail "$package's changelog begins: $latest" ;; esac
done

# The pkg-config file gives plain paths: -I/usr/include, which pkg-config
# leaves out, and the header's own folder.
mkdir "$tmp/root"
dpkg-deb -x "$dev" "$tmp/root"
pc_dir=$tmp/root/usr/lib/$arch/pkgconfig
cflags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags-only-I vornapi | cut -d' ' -f1)
[ "$cflags" = -I/usr/include/vorn ] || fail "pkg-config --cflags gives $cflags"
for v in extensionsdir:/usr/lib/vorn/extensions localextensionsdir:/usr/local/lib/vorn/extensions; do
  got=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable="${v%%:*}" vornapi)
  [ "$got" = "${v#*:}" ] || fail "pkg-config: ${v%%:*} is $got"
done
