#!/bin/sh
# Runs a Windows test program under wine64 with the project's prefix (see scripts/wine-env.sh).
# Its output goes through files: a program that it starts (a setup, an uninstaller's finishing copy) gets
# the same output, and a pipe from ctest would stay open, and the test counted as running, until that ends.
# A 32-bit program, or a test of the 32-bit setup (ORDAVIN_SETUP_WIDTH=32), needs a machine that runs 32-bit
# programs (scripts/emu32.sh): elsewhere such a test is skipped with the reason (exit 77), and a 32-bit
# test program asked for its tests lists one, which says why.
here=$(cd "$(dirname "$0")/.." && pwd)
ORDAVIN_ROOT=$here
. "$here/scripts/wine-env.sh"

# PE32 (i386): the machine field after the "PE\0\0" that the header's offset at 0x3C points at.
is_32bit_program() {
  [ -f "$1" ] || return 1
  offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$offset" ] && [ "$(od -An -tx1 -j"$offset" -N6 "$1" 2>/dev/null | tr -d ' \n')" = 504500004c01 ]
}
if [ "${ORDAVIN_SETUP_WIDTH:-}" = 32 ] || is_32bit_program "$1"; then
  if ! reason=$("$here/scripts/emu32.sh" probe); then
    if [ "${2:-}" = --gtest_list_tests ]; then
      printf 'ThisMachine.\n  Runs32BitPrograms\n'
      exit 0
    fi
    echo "skipped: $reason"
    exit 77
  fi
fi

# A suite on an emulated processor model (QEMU_CPU) runs through the old processor's Wine that the test run
# prepared (scripts/emu32.sh): every 32-bit program it starts is emulated, also where the kernel would run it.
wine=wine64
if [ -n "${QEMU_CPU:-}" ]; then
  if [ -z "${ORDAVIN_OLD_PROCESSOR_WINE:-}" ] || [ ! -x "$ORDAVIN_OLD_PROCESSOR_WINE" ]; then
    echo "skipped: the old-processor suite cannot run here: ${ORDAVIN_OLD_PROCESSOR_WHY:-it runs through 'make test', which prepares an emulated Pentium III for it}"
    exit 77
  fi
  wine=$ORDAVIN_OLD_PROCESSOR_WINE
fi

# Wine's own errors stay: a program that Wine could not start fails with the reason, not with nothing.
export WINEDEBUG=-all,err+all
out=$(mktemp "${TMPDIR:-/tmp}/ordavin-wine-run-XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/ordavin-wine-run-XXXXXX")
trap 'cat "$out"; cat "$err" >&2; rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
status=0
"$wine" "$@" >"$out" 2>"$err" </dev/null || status=$?
exit $status
