#!/bin/bash
# Builds the shipped files a second time, from a copy of the sources at another path into another build
# folder, and compares them byte for byte with this build's: both setup stubs, the sample programs, the
# demo setups and mksetup (which the Debian package carries). Run by `make test`; by hand: scripts/check-reproducible.sh [BUILD] (default build).
# Exits 0 when all are the same, 1 naming each that differs, 77 (skipped) when BUILD has not made them yet.
set -euo pipefail
ORDAVIN_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ORDAVIN_ROOT"
BUILD=${1:-${ORDAVIN_BUILD:-build}}
case "$BUILD" in /*) ;; *) BUILD="$ORDAVIN_ROOT/$BUILD" ;; esac
BUILD=$(cd "$BUILD" && pwd)

shipped="win32/setup-stub.exe win32/sample/ZUNO.exe win32/sample/UnInst.exe win32/sample/ZUNORES.DLL
win64/setup-stub.exe win64/sample/ZUNO.exe win64/sample/UnInst.exe win64/sample/ZUNORES.DLL
demo/Setup.exe demo/Setup-x64.exe host/mksetup"
for f in $shipped; do
  if [ ! -f "$BUILD/$f" ]; then
    echo "skipped: $BUILD/$f is not built yet ('make' builds it)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ordavin-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Another path of another length, as a second clone elsewhere would have.
src="$work/another/checkout"
second="$work/second-build"
mkdir -p "$src" "$second"
# The whole project as CMake configures it: the test folders belong to the Windows trees too.
cp -r CMakeLists.txt app archive unpack pack system res sample cmake scripts tools tests bench "$src/"

# Each tree configured as this build's was: the same toolchain file (in the copy) and build type.
cached() {  # tree variable
  sed -n "s/^$2:[A-Z]*=//p" "$BUILD/$1/CMakeCache.txt"
}
for tree in win32 win64; do
  toolchain=$(cached "$tree" CMAKE_TOOLCHAIN_FILE)
  cmake -S "$src" -B "$second/$tree" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$(basename "$toolchain")" \
    -DCMAKE_BUILD_TYPE="$(cached "$tree" CMAKE_BUILD_TYPE)" >"$work/configure-$tree.log" 2>&1 ||
    { cat "$work/configure-$tree.log"; exit 1; }
  cmake --build "$second/$tree" -j2 --target setup-stub zuno uninst zunores >"$work/build-$tree.log" 2>&1 ||
    { cat "$work/build-$tree.log"; exit 1; }
done
# mksetup, as this build's host tree was configured.
cmake -S "$src" -B "$second/host" -DCMAKE_BUILD_TYPE="$(cached host CMAKE_BUILD_TYPE)" >"$work/configure-host.log" 2>&1 ||
  { cat "$work/configure-host.log"; exit 1; }
cmake --build "$second/host" -j2 --target mksetup >"$work/build-host.log" 2>&1 || { cat "$work/build-host.log"; exit 1; }
# The demo setups packed by the copy's own script, with this build's mksetup.
MKSETUP="$BUILD/host/mksetup" ORDAVIN_BUILD="$second" "$src/scripts/make-demo-setups.sh" >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log"; exit 1; }

status=0
for f in $shipped; do
  if cmp "$BUILD/$f" "$second/$f"; then
    echo "same: $f ($(stat -c %s "$BUILD/$f") bytes)"
  else
    echo "DIFFERS: $f built from $src is not the same as $BUILD/$f"
    status=1
  fi
done
exit $status
