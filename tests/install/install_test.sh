#!/bin/sh
# Installs the build into a temporary prefix, builds a third-party module
# against the installed pkg-config file, and runs a script with the installed
# vorn that uses that module and the Folder module.
#   install_test.sh BUILD_DIR HELLO_SOURCE
set -eu
build=$1
hello_source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() {
  echo "install_test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/vorn lib/libvornapi.so lib/vorn/extensions/folder.so \
         include/vorn/vornapi.h lib/pkgconfig/vornapi.pc \
         share/man/man1/vorn.1 share/doc/vorn/examples/tree.js; do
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
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 -Wall -Wextra -Werror -shared -fPIC -o "$tmp/hello.so" \
    "$hello_source" $flags || fail "the module does not build"
cp "$tmp/hello.so" "$prefix/lib/vorn/extensions/"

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
# Run from a folder of its own so nothing of the build tree is beside it.
out=$(cd "$tmp" && "$prefix/bin/vorn" use.js "$tmp/data") || fail "vorn failed"
expected="hello from a module
3 PNG  b.png, TEXT a.txt, fold sub"
[ "$out" = "$expected" ] || fail "vorn printed:
$out
expected:
$expected"
