#!/bin/bash
# Runs the demo setup under Wine: the shipped 32-bit build/demo/Setup.exe where this machine can run 32-bit
# programs (by emulation where its kernel cannot, see scripts/emu32.sh), else its 64-bit twin Setup-x64.exe,
# saying why.
# With a usable display the dialog is shown to the person at the keyboard. Without one the setup runs in
# Xvfb: a picture of the dialog goes to build/demo/setup-dialog.png, the driver presses OK as a person would,
# and what was installed is printed (files, registry values, ZUNO.INI, shortcuts).
# ORDAVIN_DEMO_HEADLESS=1 takes the Xvfb road even when a display is there.
set -eu
ORDAVIN_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ORDAVIN_ROOT"
. scripts/wine-env.sh

setup="$ORDAVIN_BUILD/demo/Setup.exe"
driver="$ORDAVIN_BUILD/win64/tests/ui/ui_driver.exe"
for f in "$setup" "$ORDAVIN_BUILD/demo/Setup-x64.exe" "$driver"; do
  if [ ! -f "$f" ]; then
    echo "demo: $f is missing; run 'make demo' (or 'make win64') to build it" >&2
    exit 1
  fi
done

display_usable() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

if [ -z "${ORDAVIN_DEMO_IN_XVFB:-}" ] && { [ -n "${ORDAVIN_DEMO_HEADLESS:-}" ] || ! display_usable; }; then
  export ORDAVIN_DEMO_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

emu32_state="$ORDAVIN_BUILD/emu32/demo-$$"
mkdir -p "$(dirname "$emu32_state")"
if emu32_note=$(scripts/emu32.sh start "$emu32_state"); then
  export ORDAVIN_SETUP_WIDTH=32   # the driver reads back what a 32-bit setup wrote
  echo "The shipped setup: $setup (32-bit, run $emu32_note)"
else
  setup="$ORDAVIN_BUILD/demo/Setup-x64.exe"
  echo "The shipped 32-bit Setup.exe cannot run here ($emu32_note): showing its 64-bit twin, $setup"
fi
stop_all() {
  scripts/wine-server.sh stop
  scripts/emu32.sh stop "$emu32_state"
}
trap stop_all EXIT
scripts/wine-server.sh start

if [ -z "${ORDAVIN_DEMO_IN_XVFB:-}" ]; then
  echo "Showing the setup on $DISPLAY; close it with OK or Exit."
  wine64 "$setup"
  echo
  wine64 "$driver" report
  exit 0
fi

# The driver's output goes through a file: the setup it starts inherits its standard output, and a pipe
# would stay open for as long as the setup runs.
out=$(mktemp)
trap 'rm -f "$out"; stop_all' EXIT
driver() {
  local status=0
  wine64 "$driver" "$@" >"$out" || status=$?
  tr -d '\r' <"$out"
  return $status
}

# Without a window manager nobody draws the title bar: let Wine draw it, so that the picture shows it.
wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true

# A first install: forget whatever an earlier demo or test left in this Wine prefix.
driver reset
shown=$(driver show "$(wine64 winepath -w "$setup")")
echo "$shown"
read -r _ x y w h <<<"$(echo "$shown" | grep '^dialog ')"
picture="$ORDAVIN_BUILD/demo/setup-dialog.png"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$picture"
echo "Picture of the dialog: $picture"
driver ok
echo
driver report
