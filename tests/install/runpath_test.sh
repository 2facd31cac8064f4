#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a run path (RUNPATH or RPATH) of one of the given ELF files has
# an empty entry, which the loader takes for the working folder.
#   runpath_test.sh FILE...
status=0
for f in "$@"; do
  paths=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  for p in $paths; do
    case ":$p:" in
      *::*)
        echo "runpath: $f has an empty entry in its run path '$p'" >&2
        status=1 ;;
    esac
  done
done
exit $status
