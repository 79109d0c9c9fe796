#!/bin/bash
# Pictures of the setup dialog for the README, in Xvfb: at 100 % and 200 % (Wine's LogPixels), each before OK
# and during an install with its bar (the 64-bit twin with the large test product, about half-way):
#   docs/setup-dialog-100.png, docs/setup-dialog-200.png, docs/setup-installing-100.png, docs/setup-installing-200.png
# Runs in a Wine prefix of its own under build/ (after `make all`), so that it may run beside the tests.
set -eu
ORDAVIN_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ORDAVIN_ROOT"
: "${ORDAVIN_BUILD:=build}"
case "$ORDAVIN_BUILD" in /*) ;; *) ORDAVIN_BUILD="$ORDAVIN_ROOT/$ORDAVIN_BUILD" ;; esac
export ORDAVIN_WINEPREFIX="$ORDAVIN_BUILD/pictures/wineprefix" ORDAVIN_WINE_HOME="$ORDAVIN_BUILD/pictures/home"
. scripts/wine-env.sh

stub="$ORDAVIN_BUILD/win64/setup-stub.exe"
archive="$ORDAVIN_BUILD/win64/tests/ui/big/product.rar"
driver="$ORDAVIN_BUILD/win64/tests/ui/ui_driver.exe"
for f in "$stub" "$archive" "$driver"; do
  [ -f "$f" ] || { echo "dialog-pictures: $f is missing; run 'make all' first" >&2; exit 1; }
done
if [ -z "${ORDAVIN_PICTURES_IN_XVFB:-}" ]; then
  export ORDAVIN_PICTURES_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

work="$ORDAVIN_BUILD/pictures"
mkdir -p "$work"
setup="$work/Setup-big-x64.exe"
cat "$stub" "$archive" >"$setup"
trap 'scripts/wine-server.sh stop' EXIT
scripts/wine-server.sh start
wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true
out="$work/driver.out"
driver() {
  local status=0
  wine64 "$driver" "$@" >"$out" || status=$?
  tr -d '\r' <"$out"
  return $status
}

for scale in 100 200; do
  dpi=$((96 * scale / 100))
  wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  wine64 reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  driver reset 'C:\Ordavin-pictures' >/dev/null
  shown=$(driver show "$(wine64 winepath -w "$setup")")
  read -r _ x y w h <<<"$(echo "$shown" | grep '^dialog ')"
  driver type-folder 'C:\Ordavin-pictures' >/dev/null
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "docs/setup-dialog-$scale.png"
  wine64 "$driver" ok >"$work/ok.out" &
  pressed=$!
  # The bar at about half: the picture is taken once it has passed 40 %.
  for _ in $(seq 1 600); do
    position=$(wine64 "$driver" bar 2>/dev/null | tr -d '\r' || true)
    case "$position" in ''|*[!0-9]*) position=0 ;; esac
    [ "${position:-0}" -ge 400 ] && break
    sleep 0.05
  done
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "docs/setup-installing-$scale.png"
  wait "$pressed" || true
  echo "docs/setup-dialog-$scale.png, docs/setup-installing-$scale.png: ${w}x${h} at $scale % (bar at ${position:-?}/1000)"
done
driver reset 'C:\Ordavin-pictures' >/dev/null
