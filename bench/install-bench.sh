#!/bin/bash
# The time an unattended install takes (/S /LANG=ALL, the 64-bit twin under wine64, the prefix's wineserver
# started beforehand), fresh into an empty folder and again over that install (a reinstall: a repair, a
# change of languages, an update of the same size), on a generated product of FILES files and TOTAL_MB
# megabytes (bench/make_install_product.py), with Wine's xcopy of the same files beside it. Every STUB
# gets the same archive; the runs of the stubs alternate, and the medians of RUNS rounds are printed.
#
#   bench/install-bench.sh [--runs N] [--files FILES] [--mb TOTAL_MB] STUB...
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
ORDAVIN_ROOT=$here
. "$here/scripts/wine-env.sh"
. "$here/bench/timing.sh"
runs=5 files=6677 mb=500
bench_options "$@"
set -- "${rest[@]}"
[ $# -gt 0 ] || { echo "usage: bench/install-bench.sh [--runs N] [--files FILES] [--mb TOTAL_MB] STUB..." >&2; exit 2; }
mksetup="$ORDAVIN_BUILD/host/mksetup"
drive_c="$WINEPREFIX/drive_c"
work="$drive_c/ordavin-bench"
bench_product
rm -rf "$work"
mkdir -p "$work"
"$mksetup" build -q --level 1 --stub none -o "$work/product.rar" "$product"
stubs=()
for stub in "$@"; do
  n=${#stubs[@]}
  cat "$stub" "$work/product.rar" >"$work/setup$n.exe"
  stubs+=("$stub")
done
cp -r "$product" "$work/source"
"$here/scripts/wine-server.sh" start >/dev/null

install() { wine64 "$1" /S /LANG=ALL "/D=$2"; }

for round in $(seq 1 "$runs"); do
  rm -rf "$work/copy"
  timed "$work/xcopy.times" 0 wine64 xcopy /E /I /Q 'C:\ordavin-bench\source' 'C:\ordavin-bench\copy'
  for n in "${!stubs[@]}"; do
    rm -rf "$work/dest$n"
    timed "$work/fresh$n.times" 0 install "C:\\ordavin-bench\\setup$n.exe" "C:\\ordavin-bench\\dest$n"
    timed "$work/again$n.times" 0 install "C:\\ordavin-bench\\setup$n.exe" "C:\\ordavin-bench\\dest$n"
  done
done

echo "install of $files files, $mb MB (medians of $runs, seconds):"
echo "  xcopy of the files: $(median "$work/xcopy.times")"
for n in "${!stubs[@]}"; do
  fresh=$(median "$work/fresh$n.times")
  again=$(median "$work/again$n.times")
  echo "  ${stubs[$n]}: fresh $fresh, reinstall $again ($(awk -v a="$again" -v f="$fresh" 'BEGIN { printf "%.2f", a / f }')x fresh)"
done
rm -rf "$work"
