#!/bin/bash
# `make install` with DESTDIR and PREFIX: what lands where, and that the installed mksetup finds its stub
# relative to itself, with no --stub, wherever the installed tree is moved, through a link, and with the
# build tree out of sight; --stub still overrides; a missing stub is named, not looked for elsewhere. Also
# that the build tree's own mksetup finds the build's stub.
#   install_layout.sh SOURCE_DIR BUILD_DIR   (works in a new folder below BUILD_DIR)
set -u
src=$1
build=$(cd "$2" && pwd)
for f in host/mksetup win32/setup-stub.exe win64/setup-stub.exe host/mksetup.1; do
  [ -f "$build/$f" ] || { echo "skipped: $build/$f is not built yet ('make' builds it)"; exit 77; }
done
work=$(mktemp -d "$build/install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
mkdir -p "$work/product/bin"
printf 'the program\n' >"$work/product/ZUNO.exe"
printf 'the uninstaller\n' >"$work/product/UnInst.exe"
printf 'a library\n' >"$work/product/bin/ZUNORES.DLL"

# The make that runs the tests may have left its own settings in the environment.
(unset MAKEFLAGS MFLAGS MAKELEVEL
 make -s -C "$src" install BUILD="$build" DESTDIR="$work/stage" PREFIX=/usr) >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "make install DESTDIR=... PREFIX=/usr"; exit 1; }

stage=$work/stage/usr
expect_file() {  # PATH MODE [SAME_AS]
  if [ ! -f "$1" ]; then fail "not installed: ${1#"$work/"}"; return; fi
  [ "$(stat -c %a "$1")" = "$2" ] || fail "${1#"$work/"} has mode $(stat -c %a "$1"), not $2"
  [ -z "${3:-}" ] || cmp -s "$1" "$3" || fail "${1#"$work/"} is not the same as $3"
}
expect_file "$stage/bin/mksetup" 755
expect_file "$stage/share/ordavin-setup/setup-stub.exe" 644 "$build/win32/setup-stub.exe"
expect_file "$stage/share/ordavin-setup/setup-stub-x64.exe" 644 "$build/win64/setup-stub.exe"
expect_file "$stage/share/man/man1/mksetup.1" 644 "$build/host/mksetup.1"
extra=$(cd "$work/stage" && find . -type f | sort | grep -vxF -e ./usr/bin/mksetup -e ./usr/share/ordavin-setup/setup-stub.exe \
        -e ./usr/share/ordavin-setup/setup-stub-x64.exe -e ./usr/share/man/man1/mksetup.1)
[ -z "$extra" ] || fail "installed beyond the four files: $extra"
# No path of this machine in the installed program: it looks for its stub only relative to itself.
if grep -qaF "$build" "$stage/bin/mksetup"; then fail "the installed mksetup names the build folder $build"; fi
if grep -qaF "$src" "$stage/bin/mksetup"; then fail "the installed mksetup names the source folder $src"; fi

# A build with no --stub: exit 0, the same bytes as a build with --stub STUB (the build writes the names'
# code page and the checksum into its copy of the stub), and mksetup test passes. RUN is how mksetup is started.
builds_with() {  # WHAT STUB RUN...
  local what=$1 stub=$2
  shift 2
  rm -f "$work/Setup.exe" "$work/Given.exe"
  if ! "$@" build -q -o "$work/Setup.exe" "$work/product" >"$work/run.log" 2>&1; then
    fail "$what: build without --stub failed: $(cat "$work/run.log")"
  elif ! "$@" build -q --stub "$stub" -o "$work/Given.exe" "$work/product" >"$work/run.log" 2>&1 ||
       ! cmp -s "$work/Setup.exe" "$work/Given.exe"; then
    fail "$what: the setup is not the one --stub $stub makes"
  elif ! "$@" test -q "$work/Setup.exe" >"$work/run.log" 2>&1; then
    fail "$what: mksetup test of the setup failed: $(cat "$work/run.log")"
  fi
}
# Moved elsewhere as a whole, and started through a link from another folder.
mkdir -p "$work/moved/opt" "$work/links"
mv "$stage" "$work/moved/opt/ordavin"
moved=$work/moved/opt/ordavin
ln -s "$moved/bin/mksetup" "$work/links/mksetup"
builds_with "installed, moved" "$moved/share/ordavin-setup/setup-stub.exe" "$moved/bin/mksetup"
builds_with "installed, through a link" "$moved/share/ordavin-setup/setup-stub.exe" "$work/links/mksetup"
builds_with "build tree" "$build/win32/setup-stub.exe" "$build/host/mksetup"

# The build tree out of sight: its stubs covered by empty folders in a mount namespace of the run's own.
if [ "$(id -u)" = 0 ]; then unshare_mounts=(unshare -m); else unshare_mounts=(unshare -rm); fi
if "${unshare_mounts[@]}" true 2>/dev/null; then
  rm -f "$work/Setup.exe" "$work/Given.exe"
  hidden=$("${unshare_mounts[@]}" sh -c 'mount -t tmpfs none "$1/win32" && mount -t tmpfs none "$1/win64" &&
                                          [ ! -e "$1/win32/setup-stub.exe" ] && "$2" build -q -o "$3/Setup.exe" "$3/product" &&
                                          echo built' sh "$build" "$moved/bin/mksetup" "$work" 2>&1)
  [ "$hidden" = built ] || fail "with the build tree's stubs out of sight the installed mksetup did not build: $hidden"
  "$moved/bin/mksetup" build -q --stub "$moved/share/ordavin-setup/setup-stub.exe" -o "$work/Given.exe" "$work/product"
  cmp -s "$work/Setup.exe" "$work/Given.exe" ||
    fail "with the build tree out of sight, the setup is not the one the installed stub makes"
else
  echo "note: no mount namespace here (unshare): the build tree was not hidden, only moved away from"
fi

# --stub overrides the stub found beside it.
rm -f "$work/bare.rar"
"$moved/bin/mksetup" build -q --stub none -o "$work/bare.rar" "$work/product" >"$work/run.log" 2>&1 ||
  fail "--stub none: $(cat "$work/run.log")"
[ "$(head -c 4 "$work/bare.rar" 2>/dev/null)" = "Rar!" ] || fail "--stub none did not write the bare archive"

# The installed stub gone: a clear refusal naming where it was looked for, nothing written, no fallback.
rm "$moved/share/ordavin-setup/setup-stub.exe"
rm -f "$work/Setup.exe"
"$moved/bin/mksetup" build -q -o "$work/Setup.exe" "$work/product" >"$work/run.log" 2>&1
code=$?
[ $code = 2 ] || fail "without its stub the installed mksetup exits $code, not 2"
grep -qF "$moved/bin/../share/ordavin-setup/setup-stub.exe" "$work/run.log" ||
  fail "the refusal does not name where the stub was looked for: $(cat "$work/run.log")"
grep -qF -- "--stub" "$work/run.log" || fail "the refusal does not point at --stub: $(cat "$work/run.log")"
[ ! -e "$work/Setup.exe" ] || fail "a setup was written without a stub"

if [ $failures = 0 ]; then echo "make install: every check passed"; exit 0; fi
exit 1
