# SPDX-License-Identifier: MIT
# Sourced by the tests of the Debian packages. make_packages BUILD_DIR DIR
# builds the packages from BUILD_DIR into DIR and sets lib, dev and runner
# to the paths of libvornapi0, libvornapi-dev and vorn; a failure, or a
# warning of cpack's (CPack's warnings point at a fault of the packaging
# rules), fails the test.
make_packages() {
  cpack --config "$1/CPackConfig.cmake" -G DEB -B "$2" >"$2/cpack.log" 2>&1 ||
    { cat "$2/cpack.log" >&2; fail "cpack failed"; }
  ! grep -q -i 'warning' "$2/cpack.log" || { cat "$2/cpack.log" >&2; fail "cpack warned"; }
  lib=$(one_package "$2" libvornapi0)
  dev=$(one_package "$2" libvornapi-dev)
  runner=$(one_package "$2" vorn)
  [ "$(ls "$2"/*.deb | wc -l)" -eq 3 ] || fail "packages other than the three: $(ls "$2")"
}

one_package() {
  name=$2
  set -- "$1/$name"_*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "no single ${name}_*.deb"
  echo "$1"
}
