#!/bin/bash
# What a local user who may write into an administrator's install folder does to the install's record and
# the files it names, for the administrator's /VERIFY, /REPAIR and uninstaller: the setup runs as root under
# Wine, the folder (mode 0777: the user may also remove root's files) is changed by the unprivileged uid 65534.
#   - root's ZUNO.exe replaced by a link to a file only root may read, a link to a folder outside put in, and
#     the record rewritten to name files outside: by a climb out, by a full path, through the link;
#   - root's ZUNORES.DLL replaced by a link to the user's own copy of it, the same bytes;
#   - /VERIFY names both, /REPAIR replaces each link itself by the product's file, the uninstaller removes
#     the product: root's file and folder outside are never read, written or deleted through.
# Usage: forged_record.sh SETUP PRODUCT WORK. Exit 0 when all holds, 1 naming what does not, 77 where it
# cannot run. SETUP is the demo setup of either width (with ORDAVIN_SETUP_WIDTH=32 for the 32-bit one).
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
setup=${1:?usage: forged_record.sh SETUP PRODUCT WORK}
product=${2:?usage: forged_record.sh SETUP PRODUCT WORK}
work=${3:?usage: forged_record.sh SETUP PRODUCT WORK}
. "$here/tests/scripts/other_user.sh"

work=$(realpath -m "$work")
rm -rf "$work"
mkdir -p "$work/secret"
touch "$work/record" && chown $user_id "$work/record"
chmod 711 "$work" "$work/secret"
echo "root's own" >"$work/secret/secret.txt"
chmod 600 "$work/secret/secret.txt"
name="ordavin-forged-$$"
dest="$drive_c/$name"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
secret_intact() { [ "$(cat "$work/secret/secret.txt" 2>/dev/null)" = "root's own" ] && [ -d "$work/secret" ]; }

# One run of the setup with OPTIONS into the folder; its exit code, the log kept as $work/last.log.
run_setup() {
  rm -f "$drive_c/$name.log"
  timeout 600 wine64 "$setup" /S "$@" "/LOG=C:\\$name.log" "/D=C:\\$name" </dev/null >/dev/null 2>&1
  local status=$?
  cp "$drive_c/$name.log" "$work/last.log" 2>/dev/null
  return $status
}
# The user's doing: root's ZUNO.exe a link to root's secret file, a link to its folder, and root's record
# with lines added that name files outside the install folder every way they can.
forge() {
  local secret_windows="Z:${work//\//\\}\\secret\\secret.txt"
  as_user sh -c "cat '$dest/ZUNO.FILES' >'$work/record' 2>/dev/null; rm -f '$dest/ZUNO.exe' '$dest/ZUNO.FILES' '$dest/LINK' &&
    ln -s '$work/secret/secret.txt' '$dest/ZUNO.exe' && ln -s '$work/secret' '$dest/LINK'" ||
    fail "the user cannot change the folder"
  { cat "$work/record"; printf '%s\n%s\n%s\n%s\n%s\n' \
    "file	11	00000000	..\\..\\..\\${work//\//\\}\\secret\\secret.txt" \
    "file	11	00000000	$secret_windows" \
    "folder	LINK" "file	11	00000000	LINK\\secret.txt" "folder	..\\..\\..\\${work//\//\\}\\secret"; } |
    as_user sh -c "cat >'$dest/ZUNO.FILES'" || fail "the user cannot forge the record"
}

rm -rf "$dest"
mkdir -p "$dest"
chmod 0777 "$dest"
run_setup /LANG=ALL || fail "the install failed: $(tail -3 "$work/last.log")"
forge
# And ZUNORES.DLL a link to the user's own copy of it, byte for byte: whole to look at, the user's to change.
mkdir -p "$work/users" && cp "$product/ZUNORES.DLL" "$work/users/" && chown -R $user_id "$work/users"
as_user sh -c "rm -f '$dest/ZUNORES.DLL' && ln -s '$work/users/ZUNORES.DLL' '$dest/ZUNORES.DLL'" ||
  fail "the user cannot replace ZUNORES.DLL"
run_setup /VERIFY
status=$?
[ $status = 6 ] || fail "verify of the forged folder: exit $status: $(tail -3 "$work/last.log")"
for file in ZUNO.exe ZUNORES.DLL; do
  grep -q "^differs $file" "$work/last.log" || fail "verify does not name $file: $(cat "$work/last.log")"
done
secret_intact || fail "verify: root's file outside changed"

run_setup /REPAIR
status=$?
[ $status = 0 ] || fail "repair of the forged folder: exit $status: $(tail -3 "$work/last.log")"
secret_intact || fail "repair: root's file outside changed"
for file in ZUNO.exe ZUNORES.DLL; do
  [ -f "$dest/$file" ] && [ ! -L "$dest/$file" ] && cmp -s "$product/$file" "$dest/$file" ||
    fail "repair: $file is not the product's own file again"
done
cmp -s "$product/ZUNORES.DLL" "$work/users/ZUNORES.DLL" || fail "repair: the user's copy changed"
run_setup /VERIFY || fail "verify after the repair: exit $?: $(tail -3 "$work/last.log")"

forge
( cd "$drive_c" && timeout 120 wine64 "C:\\$name\\UnInst.exe" /Y </dev/null >/dev/null 2>&1 )
status=$?
[ $status = 0 ] || fail "the uninstaller of the forged folder: exit $status"
sleep 2   # its copy removes the uninstaller itself after it ended
secret_intact || fail "uninstall: root's file or folder outside is gone or changed"
[ -L "$dest/LINK" ] || fail "uninstall: the user's link is gone"
[ -L "$dest/ZUNO.exe" ] || fail "uninstall: the user's link in ZUNO.exe's place is gone"
for file in "$product"/*; do
  base=$(basename "$file")
  case $base in ZUNO.exe) continue ;; esac
  [ ! -e "$dest/$base" ] || fail "uninstall: $base of the install stays"
done

rm -rf "$dest" "$drive_c/$name.log"
[ $failed = 0 ] && echo "a record forged to name files outside, links in the product's place: nothing outside touched"
exit $failed
