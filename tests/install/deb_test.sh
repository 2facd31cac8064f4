#!/bin/sh
# Builds the Debian package from the build folder into a temporary folder and
# checks what cpack says, the control fields and files, and the copyright
# file. Skipped (77) off Debian.
#   deb_test.sh BUILD_DIR
set -eu
build=$1
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || exit 77
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "deb_test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
set -- "$tmp"/vorn_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "no single vorn_*.deb in: $(ls "$tmp")"
deb=$1
# CPack's warnings for developers point at a fault of the packaging rules.
! grep -q -i 'warning' "$tmp/cpack.log" || { cat "$tmp/cpack.log" >&2; fail "cpack warned"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vorn ] || fail "Package: $(field Package)"
for f in Version Maintainer Section Description; do
  [ -n "$(field "$f")" ] || fail "no $f field"
done
depends=$(field Depends)
# dpkg-shlibdeps must have found the engine and the C and C++ runtimes; the
# line editor the REPL loads is named by the packaging rules.
for p in libmozjs-102-0 libc6 'libstdc++6' libedit2; do
  echo "$depends" | tr ',' '\n' | grep -q "^ *$p\( \|$\)" || fail "Depends lacks $p: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/files"
for f in usr/bin/vorn usr/lib/libvornapi.so usr/lib/vorn/extensions/folder.so \
         usr/include/vorn/vornapi.h usr/lib/pkgconfig/vornapi.pc \
         usr/lib/cmake/vorn/vorn-config.cmake usr/lib/cmake/vorn/vorn-targets.cmake \
         usr/share/man/man1/vorn.1 usr/share/doc/vorn/copyright \
         usr/share/doc/vorn/examples/tree.js usr/share/doc/vorn/examples/find.js \
         usr/share/doc/vorn/examples/newest.js usr/share/doc/vorn/examples/common.js \
         usr/share/doc/vorn/examples/module/hello.cpp \
         usr/share/doc/vorn/examples/module/CMakeLists.txt \
         usr/share/doc/vorn/examples/module/Makefile; do
  grep -qx "\./$f" "$tmp/files" || fail "$f is not in the package"
done
# Nothing of the build machine: no build or test paths.
! grep -q -e '/build' -e '_test' "$tmp/files" || fail "stray files: $(grep -e /build -e _test "$tmp/files")"

# The shlibs file names our library, at this package's version, and nothing
# else; the ldconfig trigger stays.
dpkg-deb -e "$deb" "$tmp/control"
version=$(field Version)
[ "$(cat "$tmp/control/shlibs")" = "libvornapi 0 vorn (= $version)" ] ||
  fail "shlibs: $(cat "$tmp/control/shlibs")"
grep -q ldconfig "$tmp/control/postinst" || fail "postinst runs no ldconfig"

# The copyright file is machine-readable: the format, the name, and a files
# paragraph with its holder and licence.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vorn/copyright >"$tmp/copyright"
for f in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
         'Upstream-Name: vorn' 'Files: \*' "Copyright: .*$(field Maintainer)" 'License: .'; do
  grep -q "^$f" "$tmp/copyright" || fail "copyright lacks '$f':
$(cat "$tmp/copyright")"
done
