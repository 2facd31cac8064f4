#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and checks what a user and a
# module author get there: the installed example module, built from its
# installed copy with the CMake package and with pkg-config, each installed
# into the prefix's own folder (asked for with the prefix) and run with the
# installed vorn beside the Folder module, and by default bound for the
# local folder; and the manual page's example run over the installed
# examples.
#   install_test.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
docs=$prefix/share/doc/vorn
modules=$prefix/lib/vorn/extensions

fail() {
  echo "install_test: $*" >&2
  exit 1
}

# Installed in one folder, then moved: nothing may rely on the prefix given
# at install time.
cmake --install "$build" --prefix "$tmp/installed" >/dev/null
mv "$tmp/installed" "$prefix"

# The installed vorn finds its library beside bin/ and nowhere else.
runpath=$(readelf -d "$prefix/bin/vorn" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
[ "$runpath" = '$ORIGIN/../lib' ] || fail "installed vorn has the run path '$runpath'"

for f in bin/vorn lib/libvornapi.so lib/vorn/extensions/folder.so \
         include/vorn/vornapi.h lib/pkgconfig/vornapi.pc \
         lib/cmake/vorn/vorn-config.cmake lib/cmake/vorn/vorn-config-version.cmake \
         share/man/man1/vorn.1.gz share/doc/vorn/copyright share/doc/vorn/examples/tree.js \
         share/doc/vorn/examples/common.js share/doc/vorn/examples/module/hello.cpp \
         share/doc/vorn/examples/module/CMakeLists.txt \
         share/doc/vorn/examples/module/Makefile; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# The versioned name that the runner and modules record as NEEDED.
soname=$(readelf -d "$prefix/bin/vorn" | sed -n 's/.*NEEDED.*\[\(libvornapi[^]]*\)\].*/\1/p')
[ -n "$soname" ] && [ -e "$prefix/lib/$soname" ] || fail "lib/$soname (vorn's NEEDED) is not installed"
runpath=$(readelf -d "$prefix/bin/vorn" | sed -n 's/.*R\(UN\)*PATH.*\[\(.*\)\].*/\2/p')
[ "$runpath" = '$ORIGIN/../lib' ] || fail "installed vorn has RUNPATH '$runpath'"

# The pkg-config file names the prefix it was installed into, so its flags
# are plain paths; installing the development files again serves the moved
# tree.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --variable=prefix vornapi)" = "$tmp/installed" ] ||
  fail "vornapi.pc names the prefix $(pkg-config --variable=prefix vornapi)"
cmake --install "$build" --prefix "$prefix" --component dev >/dev/null
flags=$(pkg-config --cflags --libs vornapi) || fail "pkg-config does not know vornapi"
[ "$(pkg-config --cflags-only-I vornapi | cut -d' ' -f1-2)" = "-I$prefix/include -I$prefix/include/vorn" ] ||
  fail "the include flags are not plain: $(pkg-config --cflags vornapi)"
# The engine's flags come along through Requires, so the module can use JSAPI.
case $flags in *mozjs-102*) ;; *) fail "no engine flags in: $flags" ;; esac
[ "$(pkg-config --variable=localextensionsdir vornapi)" = /usr/local/lib/vorn/extensions ] ||
  fail "the local folder is $(pkg-config --variable=localextensionsdir vornapi)"

mkdir -p "$tmp/data/sub"
: >"$tmp/data/a.txt"
: >"$tmp/data/b.png"
# A name that is not UTF-8 goes to the module and back through the host's
# codec unchanged; one with a zero character names no file.
mkdir "$tmp/odd"
: >"$tmp/odd/$(printf 'caf\xe9')"
cat >"$tmp/use.js" <<'JS'
print(new Hello("module").greet());
const f = new Folder(scriptArgs[0]);
const names = [];
for (f.next(); !f.end; f.next()) names.push(f.filetype + " " + f.filename);
print(f.count, names.sort().join(", "));
const odd = new Folder(scriptArgs[1]);
odd.next();
print(new Hello(odd.filename).name === odd.filename, new Hello("a\0b").name);
JS
expected="hello, module
3 PNG  b.png, TEXT a.txt, fold sub
true null"

# Runs use.js with the installed vorn, from a folder of its own so nothing
# of the build tree is beside it, with the module that $1 built installed.
run_with_module() {
  out=$(cd "$tmp" && "$prefix/bin/vorn" use.js "$tmp/data" "$tmp/odd") || fail "vorn failed with the $1 module"
  [ "$out" = "$expected" ] || fail "vorn with the $1 module printed:
$out
expected:
$expected"
  rm "$modules/hello.so"
}

# The CMake package: find_package(vorn) from the prefix, `cmake --install`
# into the package's extensions folder when installing into vorn's prefix.
cmake -S "$docs/examples/module" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$tmp/cmake.log" 2>&1 &&
  cmake --build "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1 &&
  cmake --install "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log" >&2; fail "the example does not build with find_package(vorn)"; }
[ -f "$modules/hello.so" ] || fail "cmake --install put hello.so elsewhere than $modules"
run_with_module CMake
# Any other prefix (the default, /usr/local) sends it to the local folder;
# DESTDIR keeps this machine's own as it is.
cmake -S "$docs/examples/module" -B "$tmp/cmake-build" -DCMAKE_INSTALL_PREFIX=/usr/local \
      >>"$tmp/cmake.log" 2>&1 &&
  DESTDIR="$tmp/dest" cmake --install "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log" >&2; fail "the example does not install with the prefix /usr/local"; }
[ -f "$tmp/dest/usr/local/lib/vorn/extensions/hello.so" ] ||
  fail "with the prefix /usr/local, cmake --install put hello.so elsewhere: $(find "$tmp/dest" -name hello.so)"

# pkg-config: the Makefile of the installed copy, built in a folder of its
# own (the installed documentation stays as it is), installed for vorn's
# prefix, then by default for the local folder.
cp -R "$docs/examples/module" "$tmp/make-build"
make -C "$tmp/make-build" CXXFLAGS="-O2 -Wall -Wextra -Werror" prefix="$prefix" install >"$tmp/make.log" 2>&1 ||
  { cat "$tmp/make.log" >&2; fail "the example does not build with its Makefile"; }
run_with_module Makefile
make -C "$tmp/make-build" DESTDIR="$tmp/dest-make" install \
     >>"$tmp/make.log" 2>&1 || { cat "$tmp/make.log" >&2; fail "make install failed"; }
[ -f "$tmp/dest-make/usr/local/lib/vorn/extensions/hello.so" ] ||
  fail "by default, make install put hello.so elsewhere: $(find "$tmp/dest-make" -name hello.so)"

# The manual page's example, as the installed page gives it, over the
# installed examples: the script between .EX and .EE, run as the page says.
gzip -dc "$prefix/share/man/man1/vorn.1.gz" >"$tmp/vorn.1"
page=$tmp/vorn.1
sed -n '/^\.SH EXAMPLES/,/^\.SH/p' "$page" | awk '/^\.EX/ {n++; inside = 1; next} /^\.EE/ {inside = 0} inside && n == 1' |
  sed 's/\\-/-/g' >"$tmp/example.js"
run=$(sed -n '/^\.SH EXAMPLES/,/^\.SH/p' "$page" | grep -m1 '^vorn [^ ]*\.js ' | sed 's/\\-/-/g')
folder=${run##* }
case $folder in /usr/*) ;; *) fail "the page's example runs on $folder, not in the package" ;; esac
listing=$("$prefix/bin/vorn" "$tmp/example.js" "$prefix${folder#/usr}") ||
  fail "the page's example failed: $run"
count=$(printf '%s\n' "$listing" | sed -n '1s/ matching entries$//p')
[ -n "$count" ] && [ "$count" -gt 0 ] && [ "$(printf '%s\n' "$listing" | wc -l)" -eq $((count + 1)) ] ||
  fail "the page's example ($run) finds nothing in the package:
$listing"

# An installed example runs where it lies: it loads common.js from its folder.
"$prefix/bin/vorn" "$docs/examples/tree.js" "$docs/examples" >"$tmp/tree.out" 2>&1 &&
  grep -q "^$docs/examples: [0-9]* entries" "$tmp/tree.out" ||
  fail "the installed tree.js does not run: $(cat "$tmp/tree.out")"
