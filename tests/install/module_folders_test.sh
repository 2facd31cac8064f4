#!/bin/sh
# SPDX-License-Identifier: MIT
# The packaged vorn loads modules from the user's folder, then the local
# folder, then the package's own, the earlier folder's module of a file name
# winning, and refuses a module that others could change. The packages are
# unpacked into a folder of the test, the example module is built against
# them and installed as their CMake package says, and /usr/local is a folder
# of the test too, put there in a mount namespace of the test's own.
# Skipped (77) off Debian or where no mount namespace can be made.
#   module_folders_test.sh BUILD_DIR
set -eu
build=$1

fail() {
  echo "module_folders_test: $*" >&2
  exit 1
}

if [ "${2:-}" != --inside ]; then
  command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || exit 77
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir "$tmp/local"
  for flags in -m -rm; do
    status=0
    unshare $flags sh -c 'mount --bind "$1/local" /usr/local && exec sh "$0" "$2" --inside "$1"' \
      "$0" "$tmp" "$build" || status=$?
    [ -e "$tmp/inside" ] && exit $status
  done
  echo "module_folders_test: cannot put a folder of the test at /usr/local here" >&2
  exit 77
fi
tmp=$3
: >"$tmp/inside"
local_modules=/usr/local/lib/vorn/extensions

. "$(dirname "$0")/packages.sh"
mkdir "$tmp/debs" "$tmp/root"
make_packages "$build" "$tmp/debs"
for deb in "$lib" "$dev" "$runner"; do dpkg-deb -x "$deb" "$tmp/root"; done
vorn=$tmp/root/usr/bin/vorn

# The example module, built against the unpacked packages and installed by
# default: into the local folder.
cmake -S "$tmp/root/usr/share/doc/vorn/examples/module" -B "$tmp/hello" \
      -DCMAKE_PREFIX_PATH="$tmp/root/usr" >"$tmp/cmake.log" 2>&1 &&
  cmake --build "$tmp/hello" >>"$tmp/cmake.log" 2>&1 &&
  cmake --install "$tmp/hello" >>"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log" >&2; fail "the example module does not build against the packages"; }
[ -f "$local_modules/hello.so" ] ||
  fail "cmake --install put hello.so elsewhere than $local_modules: $(find "$tmp" -name hello.so)"
cp "$local_modules/hello.so" "$tmp/hello.so"
printf junk >"$tmp/junk.so"

user_xdg=$tmp/xdg/vorn/extensions
user_home=$tmp/home/.local/share/vorn/extensions
mkdir -p "$user_xdg" "$user_home"
# Runs vorn with XDG_DATA_HOME (unset when "") and HOME as given, and checks
# its status and that its output (stdout and stderr) matches a pattern.
expect_run() {
  xdg=$1 status=$2 pattern=$3
  shift 3
  got=0
  if [ -n "$xdg" ]; then
    out=$(XDG_DATA_HOME=$xdg HOME=$tmp/home "$vorn" "$@" 2>&1) || got=$?
  else
    out=$(env -u XDG_DATA_HOME HOME="$tmp/home" "$vorn" "$@" 2>&1) || got=$?
  fi
  [ "$got" -eq "$status" ] && printf '%s\n' "$out" | grep -q -E "$pattern" ||
    fail "vorn $* (XDG_DATA_HOME '$xdg') exited $got (not $status), printing:
$out
which does not match: $pattern"
}
script='print(new Hello("there").greet(), typeof Folder)'

# The local folder's module beside the package's Folder module.
expect_run "" 0 '^hello, there function$' -e "$script"
# The user's folder ($XDG_DATA_HOME, else ~/.local/share), before the local
# folder.
cp "$tmp/junk.so" "$local_modules/hello.so"
cp "$tmp/hello.so" "$user_xdg/hello.so"
expect_run "$tmp/xdg" 0 '^hello, there function$' -e "$script"
mv "$user_xdg/hello.so" "$user_home/hello.so"
expect_run "" 0 '^hello, there function$' -e "$script"
expect_run relative 0 '^hello, there function$' -e "$script"
cp "$tmp/junk.so" "$user_xdg/hello.so"
expect_run "$tmp/xdg" 2 "^vorn: $user_xdg/hello.so: " -e "$script"
rm "$user_xdg/hello.so" "$user_home/hello.so" "$local_modules/hello.so"
# The local folder before the package's.
cp "$tmp/junk.so" "$local_modules/folder.so"
expect_run "" 2 "^vorn: $local_modules/folder.so: " -e 'print(typeof Folder)'
rm "$local_modules/folder.so"
expect_run "" 0 '^function$' -e 'print(typeof Folder)'
# A module that others could change is refused, and vorn says why.
cp "$tmp/hello.so" "$user_home/hello.so"
chmod g+w "$user_home/hello.so"
expect_run "" 2 "^vorn: $user_home/hello.so: refused: the file $user_home/hello.so is writable by group or others$" \
  -e "$script"
