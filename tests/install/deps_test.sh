#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/deps on a machine that has none of its packages, with dpkg-query,
# id and apt-get stood in for: as root it updates apt's lists first, then
# installs the job's packages; the demo job asks for nothing that only the
# tests, the fuzz targets or the benchmarks use, the test job for all that
# the demo job asks for and those.
#   deps_test.sh SCRIPTS_DEPS
set -eu
deps=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "deps_test: $*" >&2
  exit 1
}

mkdir "$tmp/bin"
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\necho 0\n' >"$tmp/bin/id"
printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\n' "$tmp" >"$tmp/bin/apt-get"
chmod +x "$tmp/bin/dpkg-query" "$tmp/bin/id" "$tmp/bin/apt-get"

# The packages job $1 installs, one a line.
packages_of() {
  rm -f "$tmp/apt.log"
  PATH="$tmp/bin:$PATH" bash "$deps" "$1" >/dev/null || fail "scripts/deps $1 failed"
  [ "$(sed -n 1p "$tmp/apt.log")" = "update -qq" ] || fail "$1: no apt-get update first: $(cat "$tmp/apt.log")"
  sed -n 2p "$tmp/apt.log" | tr ' ' '\n' | grep -v -e '^-' -e '^install$' -e '^$' | sort
  [ "$(wc -l <"$tmp/apt.log")" -eq 2 ] || fail "$1: apt-get ran other than update, install: $(cat "$tmp/apt.log")"
}

packages_of demo >"$tmp/demo"
packages_of test >"$tmp/test"
for p in cmake g++ libmozjs-102-dev pkg-config; do
  grep -qx "$p" "$tmp/demo" || fail "demo does not install $p"
done
for p in googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev nodejs clang-format \
         lintian; do
  ! grep -qx "$p" "$tmp/demo" || fail "demo installs $p, which only the tests, fuzz targets or benchmarks need"
  grep -qx "$p" "$tmp/test" || fail "test does not install $p"
done
extra=$(comm -23 "$tmp/demo" "$tmp/test")
[ -z "$extra" ] || fail "test lacks what demo installs: $extra"
