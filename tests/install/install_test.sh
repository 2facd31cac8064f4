#!/bin/sh
# Installs the build into a temporary prefix and checks what a user and a
# module author get there: the installed example module, built from its
# installed copy with the CMake package and with pkg-config, each installed
# where vorn loads modules and run with the installed vorn beside the Folder
# module; and the manual page's example run over the installed examples.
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
         share/man/man1/vorn.1 share/doc/vorn/copyright share/doc/vorn/examples/tree.js \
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

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs vornapi) || fail "pkg-config does not know vornapi"
# The engine's flags come along through Requires, so the module can use JSAPI.
case $flags in *mozjs-102*) ;; *) fail "no engine flags in: $flags" ;; esac

mkdir -p "$tmp/data/sub"
: >"$tmp/data/a.txt"
: >"$tmp/data/b.png"
cat >"$tmp/use.js" <<'JS'
print(hello());
const f = new Folder(scriptArgs[0]);
const names = [];
for (f.next(); !f.end; f.next()) names.push(f.filetype + " " + f.filename);
print(f.count, names.sort().join(", "));
JS
expected="hello from a module
3 PNG  b.png, TEXT a.txt, fold sub"

# Runs use.js with the installed vorn, from a folder of its own so nothing
# of the build tree is beside it, with the module that $1 built installed.
run_with_module() {
  out=$(cd "$tmp" && "$prefix/bin/vorn" use.js "$tmp/data") || fail "vorn failed with the $1 module"
  [ "$out" = "$expected" ] || fail "vorn with the $1 module printed:
$out
expected:
$expected"
  rm "$modules/hello.so"
}

# The CMake package: find_package(vorn) from the prefix, `cmake --install`
# into the package's extensions folder.
cmake -S "$docs/examples/module" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$tmp/cmake.log" 2>&1 &&
  cmake --build "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1 &&
  cmake --install "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log" >&2; fail "the example does not build with find_package(vorn)"; }
[ -f "$modules/hello.so" ] || fail "cmake --install put hello.so elsewhere than $modules"
run_with_module CMake

# pkg-config: the Makefile of the installed copy, built in a folder of its
# own (the installed documentation stays as it is).
cp -R "$docs/examples/module" "$tmp/make-build"
make -C "$tmp/make-build" CXXFLAGS="-O2 -Wall -Wextra -Werror" install >"$tmp/make.log" 2>&1 ||
  { cat "$tmp/make.log" >&2; fail "the example does not build with its Makefile"; }
run_with_module Makefile

# The manual page's example, as the installed page gives it, over the
# installed examples: the script between .EX and .EE, run as the page says.
page=$prefix/share/man/man1/vorn.1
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
