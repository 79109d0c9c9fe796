#!/bin/bash
# Runs a Windows test program under Wine as an unprivileged user (nobody, uid 65534). Wine run by root
# writes into read-only files and passes every access check, so what depends on rights runs this way too.
# The user gets a prefix and a home of its own in build/unprivileged (its own wineserver with them), made
# on first use; the X display of the run is lent to it.
#
#   as-unprivileged.sh PROGRAM ARGUMENTS...   exit 77 with the reason where it cannot be done
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
ORDAVIN_ROOT=$here
. "$here/scripts/wine-env.sh"
user_id=65534
base="$ORDAVIN_BUILD/unprivileged"

if [ "$(id -u)" != 0 ]; then
  echo "skipped: running as another user needs root (this run is not root's, so it is unprivileged already)"
  exit 77
fi
command -v setpriv >/dev/null || { echo "skipped: setpriv is missing (util-linux)"; exit 77; }
as_user() { setpriv --reuid=$user_id --regid=$user_id --clear-groups "$@"; }
if ! as_user test -r "$1" -a -x "$here/cmake/wine-run.sh"; then
  echo "skipped: $1 cannot be read by uid $user_id (a folder on its way is closed to others)"
  exit 77
fi
mkdir -p "$base/home" "$base/tmp"
chown "$user_id:$user_id" "$base" "$base/home" "$base/tmp"
chmod 700 "$base/tmp"
display_auth=()
if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
  cp "$XAUTHORITY" "$base/Xauthority"
  chown "$user_id:$user_id" "$base/Xauthority"
  display_auth=(XAUTHORITY="$base/Xauthority")
fi
as_user env ORDAVIN_WINEPREFIX="$base/prefix" ORDAVIN_WINE_HOME="$base/home" TMPDIR="$base/tmp" \
  ORDAVIN_USER_HOME="$ORDAVIN_USER_HOME" "${display_auth[@]}" "$here/cmake/wine-run.sh" "$@"
status=$?
# The user's wineserver ends with its last program; it is not left waiting for more.
as_user env WINEPREFIX="$base/prefix" HOME="$base/home" wineserver -k 2>/dev/null || true
exit $status
