#!/bin/sh
# SPDX-License-Identifier: MIT
# Two package builds from one tree give the same bytes, each file dated by
# the last commit. Skipped (77) off Debian or when the sources are no git
# checkout (the packages then carry the files' own dates).
#   reproducible_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || exit 77
last_commit=$(git -C "$source" log -1 --format=%ct 2>/dev/null) || exit 77
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "reproducible_test: $*" >&2
  exit 1
}
. "$(dirname "$0")/packages.sh"
unset SOURCE_DATE_EPOCH
mkdir "$tmp/first" "$tmp/second"
make_packages "$build" "$tmp/first"
# A second apart, so that a date taken from the clock would differ.
sleep 1
make_packages "$build" "$tmp/second"
for deb in "$tmp"/first/*.deb; do
  name=$(basename "$deb")
  cmp "$deb" "$tmp/second/$name" || fail "$name differs between two builds"
  # tar's listing in seconds since the epoch: every entry of the last commit.
  dates=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)
  expected=$(date -u -d "@$last_commit" '+%Y-%m-%d %H:%M:%S')
  [ "$dates" = "$expected" ] || fail "$name has files of other dates than the last commit ($expected): $dates"
done
