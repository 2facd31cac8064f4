#!/bin/sh
# SPDX-License-Identifier: MIT
# Configures the project as a user builds it (tests, benchmarks and fuzz
# targets off) with GoogleTest and Google Benchmark hidden from CMake, and
# checks that nothing of theirs is asked for.
#   user_build_test.sh SOURCE_DIR CC CXX
set -eu
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "user_build_test: $*" >&2
  exit 1
}

cmake -S "$source" -B "$tmp/build" -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3" \
      -DBUILD_TESTING=OFF -DVORN_BENCH=OFF -DVORN_FUZZ=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
      >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log" >&2; fail "configure failed"; }
# What a user gets: the runner, the library and the module, and no test,
# benchmark or fuzz target.
targets=$(cmake --build "$tmp/build" --target help) || fail "no list of targets"
for target in vorn vornapi folder; do
  printf '%s\n' "$targets" | grep -q "[. ]$target\$" || fail "no target $target"
done
extra=$(printf '%s\n' "$targets" | grep -E -e '_tests?$' -e '[. ](bench|fuzz)_' || true)
[ -z "$extra" ] || fail "targets a user's build does not need: $extra"
