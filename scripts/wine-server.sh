#!/bin/bash
# start: create the prefix if needed, start a persistent wineserver, warm it up and keep Wine's desktop up.
# stop: end the server and every Wine program of the prefix. Without a persistent, prewarmed server every
# test pays Wine's start-up, and ctest waits on pipes held by Wine's background programs.
# A step that fails stops the run with its message.
set -eu
ORDAVIN_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ORDAVIN_ROOT/scripts/wine-env.sh"

fail() {
  echo "wine-server.sh: $*" >&2
  exit 1
}

case "${1:-}" in
  start)
    mkdir -p "$(dirname "$WINEPREFIX")"
    command -v wine64 >/dev/null || fail "wine64 is not installed (scripts/install-deps.sh installs it)"
    # Without its preloader Wine maps its fixed addresses only after the kernel has put the program's heap
    # somewhere in the GiB above wine64: now and then onto them, and that start fails without a word.
    [ -x "$(dirname "$(command -v wine64)")/wine64-preloader" ] ||
      fail "wine64-preloader is not installed: one Wine start in some thousands would fail (scripts/install-deps.sh installs it)"
    # A prefix made while 32-bit programs could not run here lacks the 32-bit system files: once they can
    # run, it is made again.
    if [ -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] &&
      "$ORDAVIN_ROOT/scripts/emu32.sh" probe >/dev/null; then
      echo "Making the Wine prefix $WINEPREFIX again: it was made without the 32-bit Wine"
      wineserver -k >/dev/null 2>&1 || true
      rm -rf --one-file-system "$WINEPREFIX"
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "Creating the Wine prefix $WINEPREFIX"
      log="$ORDAVIN_BUILD/wineboot.log"
      status=0
      wine64 wineboot --init >"$log" 2>&1 </dev/null || status=$?
      wineserver -w
      if [ "$status" -ne 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
        cat "$log" >&2
        fail "cannot create the Wine prefix $WINEPREFIX ('wine64 wineboot --init' exited with $status; its output is above and in $log)"
      fi
    fi
    # Keep the prefix to itself: Wine links Desktop, Documents and the like to the Unix home, where
    # the shortcuts of every test run would land.
    for link in "$WINEPREFIX"/drive_c/users/*/*; do
      if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
    done
    # wineserver returns once it listens: no Wine program started after this can start a server of its own,
    # which would end a few seconds after its last program. One that runs already (an earlier run that was
    # not stopped, or a demo beside the tests) is used as it is.
    wineserver -p </dev/null >/dev/null 2>&1 || echo "A wineserver runs already for $WINEPREFIX: using it"
    wine64 cmd /c exit </dev/null >/dev/null 2>&1 || fail "Wine cannot run programs in $WINEPREFIX ('wine64 cmd /c exit' failed)"
    # Without a window manager (Xvfb) Wine waits about two seconds on every managed window, such as
    # each message box; unmanaged windows with Wine's own decorations come up at once.
    for value in Managed Decorated; do
      wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v "$value" /d N /f </dev/null >/dev/null 2>&1 ||
        fail "cannot set $value=N in the registry of $WINEPREFIX ('wine64 reg add' failed)"
    done
    # The desktop is held up from now until stop (see 'ui_driver hold'), so that no test starts it, or meets
    # it while it is closing. Without a display there is no desktop: only stop the server then.
    driver="$ORDAVIN_BUILD/win64/tests/ui/ui_driver.exe"
    if [ -f "$driver" ] && [ -n "${DISPLAY:-}" ]; then
      ready="$ORDAVIN_BUILD/desktop-held"
      rm -f "$ready"
      setsid wine64 "$driver" hold "$(wine64 winepath -w "$ready")" </dev/null >/dev/null 2>&1 &
      for _ in $(seq 600); do
        [ -f "$ready" ] && break
        sleep 0.1
      done
      [ -f "$ready" ] || fail "Wine's desktop did not come up within 60 s (ui_driver hold; is the display $DISPLAY usable?)"
    fi
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    rm -f "$ORDAVIN_BUILD/desktop-held"
    ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
