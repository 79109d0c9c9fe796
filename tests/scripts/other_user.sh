# Sourced by the scenarios in which an unprivileged user prepares what root's setup meets (HERE: the
# project's root, SETUP: the setup to run): the Wine environment, the user (uid 65534) and `as_user`, the
# prefix's drive C: as `drive_c`; exit 77, saying why, where such a scenario cannot run.
ORDAVIN_ROOT=$here
. "$here/scripts/wine-env.sh"
user_id=65534
[ "$(id -u)" = 0 ] || { echo "skipped: preparing the folder as another user needs root"; exit 77; }
command -v setpriv >/dev/null || { echo "skipped: setpriv is missing (util-linux)"; exit 77; }
[ -f "$setup" ] || { echo "skipped: $setup is not built yet ('make' builds it)"; exit 77; }
if [ "${ORDAVIN_SETUP_WIDTH:-}" = 32 ] && ! reason=$("$here/scripts/emu32.sh" probe); then
  echo "skipped: $reason"
  exit 77
fi
as_user() { setpriv --reuid=$user_id --regid=$user_id --clear-groups "$@"; }
drive_c="$WINEPREFIX/drive_c"
[ -d "$drive_c" ] || { echo "skipped: no Wine prefix yet ($WINEPREFIX)"; exit 77; }
