#!/bin/bash
# The time of `Setup.exe /S /VERIFY` (the 64-bit twin under wine64, the prefix's wineserver started
# beforehand) over a whole install of a generated product of FILES files and TOTAL_MB megabytes
# (bench/make_install_product.py), beside its bound: `mksetup test` of the same setup plus a read of the
# installed files (cat, from the page cache as the verify finds them), and what a verify of a folder without
# an install takes (Wine's start, the setup's). The runs alternate; the medians of RUNS rounds are printed.
#
#   bench/verify-bench.sh [--runs N] [--files FILES] [--mb TOTAL_MB] STUB
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
ORDAVIN_ROOT=$here
. "$here/scripts/wine-env.sh"
. "$here/bench/timing.sh"
runs=3 files=6677 mb=500
bench_options "$@"
set -- "${rest[@]}"
[ $# = 1 ] || { echo "usage: bench/verify-bench.sh [--runs N] [--files FILES] [--mb TOTAL_MB] STUB" >&2; exit 2; }
mksetup="$ORDAVIN_BUILD/host/mksetup"
drive_c="$WINEPREFIX/drive_c"
work="$drive_c/ordavin-verify-bench"
bench_product
rm -rf "$work"
mkdir -p "$work"
"$mksetup" build -q --level 1 --stub "$1" -o "$work/setup.exe" "$product"
"$here/scripts/wine-server.sh" start >/dev/null
wine64 "$work/setup.exe" /S /LANG=ALL '/D=C:\ordavin-verify-bench\dest' >/dev/null 2>&1

read_files() { find "$work/dest" -type f -exec cat {} + >/dev/null; }

for round in $(seq 1 "$runs"); do
  timed "$work/test.times" 0 "$mksetup" test -q "$work/setup.exe"
  timed "$work/read.times" 0 read_files
  timed "$work/verify.times" 0 wine64 "$work/setup.exe" /S /VERIFY '/D=C:\ordavin-verify-bench\dest'
  timed "$work/start.times" 3 wine64 "$work/setup.exe" /S /VERIFY '/D=C:\ordavin-verify-bench'
done

test_time=$(median "$work/test.times") read_time=$(median "$work/read.times") verify=$(median "$work/verify.times")
start=$(median "$work/start.times")
echo "verify of $files files, $mb MB (medians of $runs, seconds):"
echo "  mksetup test $test_time + read of the files $read_time = $(awk -v a="$test_time" -v b="$read_time" 'BEGIN { printf "%.3f", a + b }')"
echo "  Setup /VERIFY $verify ($(awk -v v="$verify" -v a="$test_time" -v b="$read_time" 'BEGIN { printf "%.2f", v / (a + b) }') of the bound)"
echo "  of it Wine's start and the setup's own, a /VERIFY that finds no install: $start"
rm -rf "$work"
