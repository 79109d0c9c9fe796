#!/bin/sh
# One unattended install of SETUP into the Windows folder FOLDER under wine64, for timing installs from
# outside (the prefix's wineserver started beforehand: scripts/wine-server.sh start). Exit: the setup's.
#   bench/install-run.sh SETUP FOLDER
here=$(cd "$(dirname "$0")/.." && pwd)
ORDAVIN_ROOT=$here
. "$here/scripts/wine-env.sh"
exec wine64 "$1" /S /LANG=ALL "/D=$2"
