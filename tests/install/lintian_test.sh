#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian packages pass lintian at its pedantic level: no error, warning
# or pedantic tag (the packages' overrides say why each is overridden).
# Skipped (77) without lintian.
#   lintian_test.sh BUILD_DIR
set -eu
build=$1
command -v lintian >/dev/null && command -v dpkg-shlibdeps >/dev/null || exit 77
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "lintian_test: $*" >&2
  exit 1
}
. "$(dirname "$0")/packages.sh"
make_packages "$build" "$tmp"
# lintian itself warns, on stderr, when it runs as root.
lintian --pedantic --fail-on error,warning,pedantic "$lib" "$dev" "$runner" >"$tmp/lintian.log" 2>"$tmp/lintian.err" ||
  fail "lintian --pedantic:
$(cat "$tmp/lintian.log" "$tmp/lintian.err")"
