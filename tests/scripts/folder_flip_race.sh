#!/bin/bash
# The folder of a file's path flipped with a link to a folder outside while the setup installs, as someone
# who may write into the install folder could: renameat2(RENAME_EXCHANGE) swaps the product's folder SUB
# and a link SUBX to a folder outside, some hundred thousand times a second, while the setup installs 120
# files into SUB and SUB\DEEP unattended. Whatever the moment, nothing may be written outside: the setup
# works through handles of folders it checked, so a flip moves its work along with the folder, or it finds
# a link and refuses (and undoes) the install.
#
# Usage: folder_flip_race.sh MKSETUP STUB WORK [RUNS]. Exit 0 when every run holds, 1 naming what does not,
# 77 where it cannot run. STUB is the setup's stub (the 64-bit twin, or the shipped 32-bit one with
# ORDAVIN_SETUP_WIDTH=32 in the environment, by emulation where need be).
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
mksetup=${1:?usage: folder_flip_race.sh MKSETUP STUB WORK [RUNS]}
stub=${2:?usage: folder_flip_race.sh MKSETUP STUB WORK [RUNS]}
work=${3:?usage: folder_flip_race.sh MKSETUP STUB WORK [RUNS]}
runs=${4:-6}
ORDAVIN_ROOT=$here
. "$here/scripts/wine-env.sh"
for file in "$mksetup" "$stub"; do
  [ -f "$file" ] || { echo "skipped: $file is not built yet ('make' builds it)"; exit 77; }
done
command -v cc >/dev/null || { echo "skipped: no C compiler for the flipper"; exit 77; }
if [ "${ORDAVIN_SETUP_WIDTH:-}" = 32 ] && ! reason=$("$here/scripts/emu32.sh" probe); then
  echo "skipped: $reason"
  exit 77
fi

work=$(realpath -m "$work")
rm -rf "$work"
mkdir -p "$work/product/SUB/DEEP"
cc -O2 -o "$work/flip_names" "$here/tests/scripts/flip_names.c" || { echo "FAILED: the flipper does not build"; exit 1; }
for i in $(seq -w 0 59); do
  head -c 3000 /dev/urandom | od -An -tx1 >"$work/product/SUB/F$i.DAT"
  head -c 3000 /dev/urandom | od -An -tx1 >"$work/product/SUB/DEEP/G$i.DAT"
done
"$mksetup" build -q --stub "$stub" -o "$work/Setup.exe" "$work/product" || { echo "FAILED: mksetup build"; exit 1; }

drive_c="$WINEPREFIX/drive_c"
[ -d "$drive_c" ] || { echo "skipped: no Wine prefix yet ($WINEPREFIX)"; exit 77; }
failed=0
exits=""
for run in $(seq 1 "$runs"); do
  name="ordavin-flip-$$-$run"
  dest="$drive_c/$name"
  outside="$work/outside-$run"
  rm -rf "$dest" "$outside"
  mkdir -p "$dest/SUB" "$outside"
  echo "not the setup's" >"$outside/marker"
  ln -s "$outside" "$dest/SUBX"
  "$work/flip_names" "$dest" SUB SUBX &
  flipper=$!
  timeout 300 wine64 "$work/Setup.exe" /S /NOICONS "/LOG=C:\\$name.log" "/D=C:\\$name" </dev/null >/dev/null 2>&1
  status=$?
  kill "$flipper"
  wait "$flipper" 2>/dev/null
  exits="$exits $status"
  written=$(find "$outside" -mindepth 1 ! -name marker | head -5)
  if [ -n "$written" ]; then
    echo "FAILED: run $run (exit $status) wrote outside the install folder: $written"
    failed=1
  fi
  case $status in
    0|2) ;;
    *) echo "FAILED: run $run ended with exit $status: $(cat "$drive_c/$name.log" 2>/dev/null | tail -3)"; failed=1 ;;
  esac
  rm -rf "$dest" "$outside" "$drive_c/$name.log"
done
echo "$runs installs with the folder flipped, exit codes:$exits"
exit $failed
