#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/demo takes its folder from where it was started, not from the
# source tree it builds in; with none it lists the folder it was started
# in. Run in a copy of the tree whose dependency script, build and cmake
# are stood in for, so it installs and builds nothing.
#   demo_test.sh SCRIPTS_DEMO
set -eu
demo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "demo_test: $*" >&2
  exit 1
}

mkdir -p "$tmp/tree/scripts" "$tmp/tree/build" "$tmp/bin" "$tmp/here/sub"
cp "$demo" "$tmp/tree/scripts/demo"
printf '#!/bin/sh\nexit 0\n' >"$tmp/tree/scripts/deps"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/cmake"
printf '#!/bin/sh\necho "$@"\n' >"$tmp/tree/build/vorn"
chmod +x "$tmp/tree/scripts/deps" "$tmp/bin/cmake" "$tmp/tree/build/vorn"
touch "$tmp/tree/build/CMakeCache.txt"
here=$(cd "$tmp/here" && pwd -P)

run() { (cd "$tmp/here" && PATH="$tmp/bin:$PATH" ../tree/scripts/demo "$@"); }

[ "$(run sub)" = "examples/list.js $here/sub" ] || fail "a relative folder: $(run sub)"
[ "$(run)" = "examples/list.js $here" ] || fail "no folder: $(run)"
[ "$(run "$here/sub/")" = "examples/list.js $here/sub" ] || fail "an absolute folder"
if out=$(run nope 2>&1); then fail "a missing folder succeeded"; fi
[ "$out" = "scripts/demo: no folder nope" ] || fail "a missing folder: $out"
# More than one folder is a usage error, not the first listed alone.
if out=$(run sub sub 2>&1); then fail "two folders succeeded: $out"; fi
[ "$out" = "usage: scripts/demo [DIR]" ] || fail "two folders: $out"
