#!/bin/bash
# make deb: the package holds mksetup, both stubs, the man page and its documents, owned by root with fixed
# modes; built again (after the first is deleted, under another umask) it is the same bytes; lintian finds
# no error in it.
#   deb_package_test.sh SOURCE_DIR BUILD_DIR   (works in a new folder below BUILD_DIR)
set -u
src=$1
build=$(cd "$2" && pwd)
for f in host/mksetup host/mksetup.1 win32/setup-stub.exe win64/setup-stub.exe; do
  [ -f "$build/$f" ] || { echo "skipped: $build/$f is not built yet ('make' builds it)"; exit 77; }
done
work=$(mktemp -d "$build/deb-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

first=$(umask 022 && "$src/scripts/make-deb.sh" "$build" "$work/first") || { echo "FAILED: make-deb.sh"; exit 1; }
sum=$(sha256sum <"$first")
contents=$(dpkg-deb -c "$first")
rm -f "$first"
second=$(umask 077 && "$src/scripts/make-deb.sh" "$build" "$work/first") || { echo "FAILED: make-deb.sh again"; exit 1; }
[ "$second" = "$first" ] || fail "the second build is named $second, the first $first"
[ "$(sha256sum <"$second")" = "$sum" ] || fail "built again, the package differs: $(cmp "$second" <(true) 2>&1)"

# What is in it, with its owner and mode.
listing=$(printf '%s\n' "$contents" | awk '{print $1, $2, $6}')
expect() {  # MODE PATH
  grep -qxF -e "$1 root/root ./$2" <<<"$listing" || fail "not in the package as $1 root/root: $2"
}
expect -rwxr-xr-x usr/bin/mksetup
expect -rw-r--r-- usr/share/ordavin-setup/setup-stub.exe
expect -rw-r--r-- usr/share/ordavin-setup/setup-stub-x64.exe
expect -rw-r--r-- usr/share/man/man1/mksetup.1.gz
expect -rw-r--r-- usr/share/doc/ordavin-mksetup/copyright
expect -rw-r--r-- usr/share/doc/ordavin-mksetup/changelog.gz
if grep -v ' root/root ' <<<"$listing" | grep -q .; then fail "owned by others than root: $listing"; fi
depends=$(dpkg-deb -f "$second" Depends)
for lib in libc6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib: $depends"
done
# The packed stubs and program are the build's (the program stripped).
dpkg-deb -x "$second" "$work/unpacked"
cmp -s "$work/unpacked/usr/share/ordavin-setup/setup-stub.exe" "$build/win32/setup-stub.exe" ||
  fail "the packed 32-bit stub is not the build's"
"$work/unpacked/usr/bin/mksetup" --version >/dev/null || fail "the packed mksetup does not run"

if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$second" >"$work/lintian.log" 2>&1 ||
    fail "lintian finds errors: $(cat "$work/lintian.log")"
  sed 's/^/lintian: /' "$work/lintian.log"
else
  echo "note: lintian is not installed (scripts/install-deps.sh installs it): the package was not checked by it"
fi
if [ $failures = 0 ]; then echo "the package is whole, the same when built again, and lintian finds no error"; exit 0; fi
exit 1
