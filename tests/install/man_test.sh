#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual page renders without a warning and names every option that
# `vorn --help` lists. Skipped (77) without groff.
#   man_test.sh VORN MANUAL_PAGE
set -eu
vorn=$1
page=$2
command -v groff >/dev/null || exit 77
warnings=$(groff -t -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "$warnings" >&2; exit 1; }
text=$(groff -t -man -Tascii -P -c -P -b -P -u "$page" 2>/dev/null)
status=0
options=$("$vorn" --help | grep -o -E '(^|[][ ])--?[a-zA-Z][a-zA-Z-]*' | tr -d '[] ' | sort -u)
[ -n "$options" ] || { echo "man_test: vorn --help lists no options" >&2; exit 1; }
for option in $options; do
  printf '%s\n' "$text" | grep -q -E -e "(^|[^a-zA-Z-])$option([^a-zA-Z-]|\$)" || {
    echo "man_test: the manual page does not describe $option" >&2
    status=1
  }
done
exit $status
