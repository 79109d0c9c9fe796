#!/bin/sh
# Runs a Windows test program under wine64 with the project's prefix (see scripts/wine-env.sh).
# Its output goes through files: a program that it starts (a setup, an uninstaller's finishing copy) gets
# the same output, and a pipe from ctest would stay open, and the test counted as running, until that ends.
here=$(cd "$(dirname "$0")/.." && pwd)
ORDAVIN_ROOT=$here
. "$here/scripts/wine-env.sh"
# Wine's own errors stay: a program that Wine could not start fails with the reason, not with nothing.
export WINEDEBUG=-all,err+all
out=$(mktemp "${TMPDIR:-/tmp}/ordavin-wine-run-XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/ordavin-wine-run-XXXXXX")
trap 'cat "$out"; cat "$err" >&2; rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
status=0
wine64 "$@" >"$out" 2>"$err" </dev/null || status=$?
exit $status
