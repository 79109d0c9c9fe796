#!/bin/bash
# home-check.sh HOME MARKER: whether anything under HOME has been written since MARKER was made, where Wine
# and its shell write (menus, desktop entries, icons, MIME types, a default prefix, Desktop and Documents) or
# under a name of the product's. Prints what it finds and exits 1; says the home is unchanged and exits 0.
# The checkout and its build folder are left out when they lie in the home.
set -u
home=${1:?usage: home-check.sh HOME MARKER}
marker=${2:?usage: home-check.sh HOME MARKER}
[ -d "$home" ] && [ -f "$marker" ] || exit 0
root=$(cd "$(dirname "$0")/.." && pwd)
places=()
for p in .wine .config/menus .local/share/applications .local/share/icons .local/share/mime \
         .local/share/desktop-directories .cache/wine Desktop Documents; do
  [ -e "$home/$p" ] && places+=("$home/$p")
done
found=$( {
  [ ${#places[@]} = 0 ] || find "${places[@]}" -xdev -newer "$marker" -print 2>/dev/null
  timeout 60 find "$home" -xdev -maxdepth 5 \( -path "$root" -o -path "${ORDAVIN_BUILD:-$root/build}" \) -prune -o \
    -newer "$marker" \( -iname '*zuno*' -o -iname '*ordavin*' \) -print 2>/dev/null
} | sort -u | head -n 20)
if [ -n "$found" ]; then
  echo "FAILED: the Wine tests wrote into the home folder $home:"
  printf '%s\n' "$found" | sed 's/^/  /'
  exit 1
fi
echo "The home folder $home is unchanged: nothing of Wine's or the product's was written there."
