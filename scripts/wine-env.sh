# Sourced by every script that runs Wine: one quiet prefix inside build/, and a home of Wine's own there too.
: "${ORDAVIN_ROOT:=$(cd "$(dirname "${BASH_SOURCE:-$0}")/.." 2>/dev/null && pwd)}"
: "${ORDAVIN_BUILD:=build}"
case "$ORDAVIN_BUILD" in /*) ;; *) ORDAVIN_BUILD="$ORDAVIN_ROOT/$ORDAVIN_BUILD" ;; esac
export ORDAVIN_BUILD
# A run as another user (scripts/as-unprivileged.sh) brings a prefix and a home of its own.
export WINEPREFIX="${ORDAVIN_WINEPREFIX:-$ORDAVIN_BUILD/wineprefix}"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers: the prefix must come up without network and without questions.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export PATH="/usr/lib/wine:$PATH"
# Wine's shell writes menus, icons and desktop entries into the user's home (and links Desktop and Documents
# there) whatever the overrides say, from any process it starts: every Wine process gets a home inside build/.
# The user's own is kept in ORDAVIN_USER_HOME for the check that nothing reached it.
if [ -z "${ORDAVIN_USER_HOME+set}" ]; then
  export ORDAVIN_USER_HOME="${HOME:-}"
fi
export HOME="${ORDAVIN_WINE_HOME:-$ORDAVIN_BUILD/wine-home}"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
unset XDG_DESKTOP_DIR XDG_DOCUMENTS_DIR XDG_DOWNLOAD_DIR XDG_MUSIC_DIR XDG_PICTURES_DIR XDG_VIDEOS_DIR
mkdir -p "$HOME" 2>/dev/null || true
