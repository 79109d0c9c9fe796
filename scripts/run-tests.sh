#!/bin/bash
# Runs every test: host (plain and under ASan/UBSan) and Windows (under wine64 in Xvfb), one summary.
# Skipped tests are listed after it with what they miss, one line for each reason.
set -u
ORDAVIN_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ORDAVIN_ROOT"
if [ -z "${ORDAVIN_IN_XVFB:-}" ]; then
  export ORDAVIN_IN_XVFB=1
  command -v xvfb-run >/dev/null || { echo "run-tests.sh: xvfb-run is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
. scripts/wine-env.sh
# The shipped setup is a 32-bit program: where the kernel cannot run 32-bit code, an emulator is registered
# for the run (root) and taken back at its end. Where that cannot be, its tests are skipped with the reason.
emu32_state="$ORDAVIN_BUILD/emu32/run-$$"
mkdir -p "$(dirname "$emu32_state")"
# Whatever it registers is taken back also when the run is interrupted.
trap 'scripts/wine-server.sh stop; scripts/emu32.sh stop "$emu32_state"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
if emu32_note=$(scripts/emu32.sh start "$emu32_state" --old-processor); then
  echo "The shipped 32-bit setup runs $emu32_note."
else
  echo "The shipped 32-bit setup cannot run here, its tests are skipped: $emu32_note"
fi
# The old-processor suite runs through a Wine of its own (scripts/emu32.sh), or is skipped with the reason.
ORDAVIN_OLD_PROCESSOR_WINE=$(sed -n 's/^old-processor-wine //p' "$emu32_state")
ORDAVIN_OLD_PROCESSOR_WHY=$(sed -n 's/^old-processor-none //p' "$emu32_state")
export ORDAVIN_OLD_PROCESSOR_WINE ORDAVIN_OLD_PROCESSOR_WHY
scripts/wine-server.sh start || exit 1
home_marker="$ORDAVIN_BUILD/home-check-$$"
touch "$home_marker"
# One ctest run over the four trees, so the summary counts them all.
cat > "$ORDAVIN_BUILD/CTestTestfile.cmake" <<CT
subdirs("host" "asan" "win64" "win32")
CT
status=0
ctest --test-dir "$ORDAVIN_BUILD" --output-on-failure -j2 "$@" || status=$?
scripts/skipped-tests.sh "$ORDAVIN_BUILD/Testing/Temporary/LastTest.log"
scripts/home-check.sh "$ORDAVIN_USER_HOME" "$home_marker" || status=1
rm -f "$home_marker"
exit $status
