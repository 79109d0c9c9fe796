#!/bin/bash
# Builds the Debian package of mksetup, its two stubs and its man page from the build's files (make all):
#   scripts/make-deb.sh [BUILD [OUTPUT_DIR]]   (defaults: build, and BUILD itself)
# writes OUTPUT_DIR/ordavin-mksetup_VERSION_ARCH.deb and prints its path. The same commit gives the same
# bytes: every time is the commit's (SOURCE_DATE_EPOCH), the files are in sorted order, owned by root with
# fixed modes, and the version is mksetup's own with the commit's date and name.
set -euo pipefail
ORDAVIN_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${ORDAVIN_BUILD:-build}}
case "$BUILD" in /*) ;; *) BUILD="$ORDAVIN_ROOT/$BUILD" ;; esac
OUT=${2:-$BUILD}
package=ordavin-mksetup
for f in host/mksetup host/mksetup.1 win32/setup-stub.exe win64/setup-stub.exe; do
  [ -f "$BUILD/$f" ] || { echo "make-deb.sh: $BUILD/$f is not built ('make all' builds it)" >&2; exit 2; }
done

# The commit's time and name; a tree with changes not committed says so in the version.
cd "$ORDAVIN_ROOT"
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
commit=$(git rev-parse --short=10 HEAD)
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M%S)
tool_version=$("$BUILD/host/mksetup" --version | sed -n 's/^mksetup //p')
version="$tool_version+git$date.$commit"
git diff --quiet HEAD -- 2>/dev/null || version="$version.modified"
arch=$(dpkg --print-architecture)

work=$(mktemp -d "$BUILD/deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR="$root" cmake --install "$BUILD/host" --prefix /usr --strip >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
gzip -9n "$root/usr/share/man/man1/mksetup.1"
doc=$root/usr/share/doc/$package
mkdir -p "$doc"
cat >"$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: $package
Comment: mksetup and the setup stubs of Ordavin, built from the project's own sources.

Files: *
Copyright: $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y) Pellamor
License: proprietary
 All rights reserved by Pellamor. The setups made with mksetup may be given to Ordavin's users.
COPYRIGHT
{
  echo "$package ($version) unstable; urgency=medium"
  echo
  echo "  * Built from commit $commit."
  echo
  echo " -- Pellamor <setup@pellamor.example>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

# The C++ runtime's libraries mksetup links, with the versions its symbols need (dpkg-shlibdeps reads a
# source package's control file: a minimal one does).
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "$root/usr/bin/mksetup" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb.sh: dpkg-shlibdeps found no dependencies of mksetup" >&2; exit 1; }

# Fixed modes (whatever the umask was), the commit's time on everything.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/mksetup"
mkdir -m 0755 "$root/DEBIAN"
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
size=$(du -sk --apparent-size "$root/usr" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: Pellamor <setup@pellamor.example>
Installed-Size: $size
Depends: $depends
Section: devel
Priority: optional
Description: build, list, test and extract the setups of Ordavin
 mksetup turns a product folder into a finished Setup.exe for Windows: the
 setup stub (a small 32-bit Win32 program, installed beside mksetup) followed
 by a solid RAR 2.0 archive of the files, made by its own compressor and
 checked through the setup's own reader before it is kept. It also lists,
 tests and extracts the archive inside any setup, as text or as JSON for CI.
CONTROL
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$OUT"
deb="$OUT/${package}_${version}_${arch}.deb"
# Owned by root, members sorted and their times clamped to SOURCE_DATE_EPOCH by dpkg-deb itself.
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
