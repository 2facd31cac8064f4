#!/bin/sh
# SPDX-License-Identifier: MIT
# Every routine the host library exports is declared in its headers, and
# declared noexcept (VORN_NOTHROW), which makes its definition noexcept too:
# the compiler refuses a definition that is not noexcept when its declaration is.
# Usage: api_nothrow.sh NM CXX LIBRARY COMPILER-OPTIONS...
set -eu
nm=$1 cxx=$2 library=$3
shift 3
routines=$("$nm" -D --defined-only "$library" | awk '$2 == "T" { print $3 }')
if [ -z "$routines" ]; then
  echo "$library exports no routine" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
{
  printf '#include "vornhost.h"\n\n#include <type_traits>\n\n'
  printf 'template <typename F> struct nothrow : std::false_type {};\n'
  printf 'template <typename R, typename... A> struct nothrow<R(A...) noexcept> : std::true_type {};\n'
  printf 'template <typename R, typename... A> struct nothrow<R(A..., ...) noexcept> : std::true_type {};\n\n'
  for routine in $routines; do
    printf 'static_assert(nothrow<decltype(%s)>::value, "%s is not declared noexcept");\n' \
      "$routine" "$routine"
  done
} >"$dir/probe.cpp"
"$cxx" -std=c++17 -fsyntax-only "$@" "$dir/probe.cpp"
echo "$(echo "$routines" | wc -l) routines, each declared noexcept"
