#!/bin/bash
# What a local user plants under the journal's name in an install folder they may write to, for an
# administrator's setup: the setup runs as root under Wine, the folder (mode 1777: the user may add files,
# not remove root's) is prepared by the unprivileged uid 65534. Whatever stands there without the proof of
# the account that runs the setup is never read, followed or deleted through, and never blocks an install:
#   - a link to a file only root may read: the file stays, every install ends with 0;
#   - a folder of that name: left as it is, every install ends with 0;
#   - a forged journal naming root's product files as moved aside to the user's own file and folder: the
#     next install changes none of them by it (root's files stay the product's, the user's stay theirs).
# Usage: planted_journal.sh SETUP PRODUCT WORK. Exit 0 when all holds, 1 naming what does not, 77 where it
# cannot run. SETUP is the demo setup of either width (with ORDAVIN_SETUP_WIDTH=32 for the 32-bit one).
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
setup=${1:?usage: planted_journal.sh SETUP PRODUCT WORK}
product=${2:?usage: planted_journal.sh SETUP PRODUCT WORK}
work=${3:?usage: planted_journal.sh SETUP PRODUCT WORK}
. "$here/tests/scripts/other_user.sh"

work=$(realpath -m "$work")
rm -rf "$work"
mkdir -p "$work/secret"
chmod 700 "$work/secret"
echo "root's own" >"$work/secret/secret.txt"
chmod 600 "$work/secret/secret.txt"
name="ordavin-planted-$$"
dest="$drive_c/$name"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# One unattended install into the folder; its exit code, the log kept as $work/last.log.
install() {
  rm -f "$drive_c/$name.log"
  timeout 600 wine64 "$setup" /S /NOICONS /LANG=ALL "/LOG=C:\\$name.log" "/D=C:\\$name" </dev/null >/dev/null 2>&1
  local status=$?
  cp "$drive_c/$name.log" "$work/last.log" 2>/dev/null
  return $status
}
# The folder as root's installs leave it: every product file, byte for byte.
product_intact() {
  local file
  for file in "$product"/*; do
    cmp -s "$file" "$dest/$(basename "$file")" || return 1
  done
}
fresh_folder() {
  rm -rf "$dest"
  mkdir -p "$dest"
  chmod 1777 "$dest"
}

# A link to root's file.
fresh_folder
as_user ln -s "$work/secret/secret.txt" "$dest/~setup.journal" || fail "the user cannot make the link"
for run in 1 2; do
  install
  status=$?
  [ $status = 0 ] || fail "link, install $run: exit $status: $(tail -3 "$work/last.log")"
  [ "$(cat "$work/secret/secret.txt" 2>/dev/null)" = "root's own" ] || fail "link, install $run: root's file is gone"
  product_intact || fail "link, install $run: the product is not installed"
  # The first says what stood under the journal's name (the link is replaced itself).
  [ $run = 2 ] || grep -q "found ~setup.journal: no journal of this setup's: replaced itself" "$work/last.log" ||
    fail "the log does not say what stood under the journal's name: $(cat "$work/last.log")"
done

# A folder of that name.
fresh_folder
as_user mkdir "$dest/~setup.journal" && as_user sh -c "echo theirs >'$dest/~setup.journal/inside.txt'"
for run in 1 2; do
  install
  status=$?
  [ $status = 0 ] || fail "folder, install $run: exit $status: $(tail -3 "$work/last.log")"
  [ "$(cat "$dest/~setup.journal/inside.txt" 2>/dev/null)" = theirs ] || fail "folder, install $run: the user's folder changed"
  product_intact || fail "folder, install $run: the product is not installed"
done
leftovers=$(cd "$dest" && ls -A | grep '^~' | grep -v '^~setup.journal$')
[ -z "$leftovers" ] || fail "folder: the setup left $leftovers"

# A forged journal after an install of root's: the user's own file and folder named as what root's files
# were moved aside to.
fresh_folder
install || fail "forged: the first install failed"
as_user sh -c "echo the user\\'s >'$dest/~0000beef' && mkdir '$dest/~0000dead' &&
  printf 'ordavin setup journal 2\\taaaaaaaaaaaaaaaa\\naside\\tZUNO.exe\\t~0000beef\\t0000000000000001\\taaaaaaaaaaaaaaaa\\naside\\tZUNORES.DLL\\t~0000dead\\t0000000000000002\\taaaaaaaaaaaaaaaa\\nordavin setup journal 1\\naside ZUNO.exe|~0000beef\\naside ZUNORES.DLL|~0000dead\\n' >'$dest/~setup.journal'" ||
  fail "the user cannot forge the journal"
install
status=$?
[ $status = 0 ] || fail "forged: exit $status: $(tail -3 "$work/last.log")"
product_intact || fail "forged: root's files are not the product's"
[ -f "$dest/~0000beef" ] && [ -d "$dest/~0000dead" ] || fail "forged: the user's own file or folder is gone"
grep -q "restored\|undone" "$work/last.log" && fail "forged: the log tells of an undo: $(cat "$work/last.log")"

rm -rf "$dest" "$drive_c/$name.log"
[ $failed = 0 ] && echo "a link, a folder and a forged journal under the journal's name: nothing followed, every install 0"
exit $failed
