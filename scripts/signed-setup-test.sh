#!/bin/bash
# Signs a built setup as a release is signed and checks what signing tools, mksetup and the setup make of it:
#   - a throwaway self-signed code-signing certificate, made with openssl in WORK (under the build folder);
#   - the unsigned setup has a valid PE checksum and a length a multiple of 8, so the signing tool appends
#     its certificate table without padding;
#   - osslsigncode signs it, and verifies the signature against that certificate;
#   - mksetup list shows the signature and the same blocks as before, mksetup test exits 0;
#   - with DRIVER (ui_driver.exe) and PRODUCT (the folder packed into SETUP), under wine64 (a 32-bit SETUP
#     with ORDAVIN_SETUP_WIDTH=32 in the environment, by emulation where need be): an unattended
#     install of the signed setup (/S /LANG=ALL) installs every file of PRODUCT, byte for byte, and the
#     dialog's OK installs from it too. Both forget the install again (registry, shortcuts, folders).
# The signed setup is left in WORK/Setup-signed.exe.
# Usage: signed-setup-test.sh MKSETUP SETUP WORK [DRIVER PRODUCT]. Exits 0 when all holds, 1 naming what
# does not, 77 (skipped) when a program or the setup is missing.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
mksetup=${1:?usage: signed-setup-test.sh MKSETUP SETUP WORK}
setup=${2:?usage: signed-setup-test.sh MKSETUP SETUP WORK}
work=${3:?usage: signed-setup-test.sh MKSETUP SETUP WORK}
driver=${4:-}
product=${5:-}
for program in openssl osslsigncode; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
for file in "$mksetup" "$setup"; do
  if [ ! -f "$file" ]; then
    echo "skipped: $file is not built yet ('make' builds it)"
    exit 77
  fi
done

mksetup=$(realpath "$mksetup")
setup=$(realpath "$setup")
work=$(realpath -m "$work")
[ -z "$product" ] || product=$(realpath "$product")
[ -z "$driver" ] || driver=$(realpath "$driver")
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# A certificate for this run only: one day, code signing, its key unencrypted beside it.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=Ordavin test signature" \
  -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" -keyout key.pem -out cert.pem 2>openssl.log ||
  { cat openssl.log; fail "openssl could not make a certificate"; exit 1; }

cp "$setup" Setup.exe
size=$(stat -c %s Setup.exe)
[ $((size % 8)) = 0 ] || fail "the setup is $size bytes long, not a multiple of 8: a signing tool pads it"
osslsigncode verify -CAfile cert.pem -in Setup.exe >unsigned-verify.txt 2>&1 || true
grep -q "No signature found" unsigned-verify.txt || fail "the unsigned setup looks signed: $(cat unsigned-verify.txt)"
if grep -qi "invalid PE checksum" unsigned-verify.txt; then
  fail "the unsigned setup's PE checksum is wrong: $(grep -i checksum unsigned-verify.txt | tr '\n' ' ')"
fi

osslsigncode sign -certs cert.pem -key key.pem -n "Ordavin Setup" -h sha256 -in Setup.exe -out Setup-signed.exe \
  >sign.txt 2>&1 || { cat sign.txt; fail "osslsigncode could not sign the setup"; exit 1; }
osslsigncode verify -CAfile cert.pem -in Setup-signed.exe >verify.txt 2>&1 ||
  fail "osslsigncode verify fails: $(cat verify.txt)"
grep -q "Signature verification: ok" verify.txt || fail "the signature does not verify: $(cat verify.txt)"
if grep -qi "invalid PE checksum\|warning" verify.txt; then
  fail "osslsigncode verify warns: $(grep -i 'checksum\|warning' verify.txt | tr '\n' ' ')"
fi

"$mksetup" list Setup.exe >unsigned-list.txt 2>&1 || fail "mksetup list of the unsigned setup: $(cat unsigned-list.txt)"
code=0
"$mksetup" list Setup-signed.exe >list.txt 2>&1 || code=$?
[ $code = 0 ] || fail "mksetup list of the signed setup exits $code: $(cat list.txt)"
signed_size=$(stat -c %s Setup-signed.exe)
grep -q "^Signature: a certificate table of $((signed_size - size)) bytes at offset $size; the archive ends before it" \
  list.txt || fail "mksetup list does not show the signature right after the setup's $size bytes: $(cat list.txt)"
# Apart from the file's name and the signature, the listing is the unsigned one.
diff <(sed 's/^Archive [^:]*:/Archive:/' unsigned-list.txt) \
  <(grep -v '^Signature: ' list.txt | sed 's/^Archive [^:]*:/Archive:/') >list.diff ||
  fail "mksetup list shows other blocks once the setup is signed: $(cat list.diff)"
! grep -q "FAILED\|Padding" list.txt || fail "mksetup list reports: $(grep 'FAILED\|Padding' list.txt)"
code=0
"$mksetup" test Setup-signed.exe >test.txt 2>&1 || code=$?
[ $code = 0 ] || fail "mksetup test of the signed setup exits $code: $(cat test.txt)"
grep -q "all OK" test.txt || fail "mksetup test: $(cat test.txt)"

[ $failed = 0 ] && echo "signed setup: $signed_size bytes, signature of $((signed_size - size)) bytes at offset $size; verified, listed and tested"
[ -n "$driver" ] || exit $failed
# What fails above is not hidden by a skip of what follows.
[ $failed = 0 ] || exit 1

# ---- The signed setup under Wine ----
if [ ! -f "$driver" ] || [ ! -d "$product" ]; then
  echo "skipped: $driver or $product is not built yet ('make' builds them)"
  exit 77
fi
. "$scripts/wine-env.sh"
command -v wine64 >/dev/null || { echo "skipped: wine64 is missing (scripts/install-deps.sh installs it)"; exit 77; }
# The shipped 32-bit setup (ORDAVIN_SETUP_WIDTH=32) runs only where 32-bit programs can (scripts/emu32.sh).
if [ "${ORDAVIN_SETUP_WIDTH:-}" = 32 ] && ! reason=$("$scripts/emu32.sh" probe); then
  echo "skipped: $reason"
  exit 77
fi
windows_path() { wine64 winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { wine64 winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# The driver's output goes through a file: the setup it starts inherits its standard output.
driver() {
  local status=0
  wine64 "$driver" "$@" >driver.txt 2>&1 || status=$?
  tr -d '\r' <driver.txt
  return $status
}
# Every file of PRODUCT in FOLDER with the same bytes; besides them only the ZUNO.INI and the record ZUNO.FILES
# the setup writes.
check_installed() {  # folder what
  local folder=$1 what=$2 name
  [ -d "$folder" ] || { fail "$what: no folder $folder"; return; }
  for name in $(ls "$product"); do
    cmp -s "$product/$name" "$folder/$name" || fail "$what: $name is not installed as packed"
  done
  for name in $(ls "$folder"); do
    [ -e "$product/$name" ] || [ "$name" = ZUNO.INI ] || [ "$name" = ZUNO.FILES ] || fail "$what: $name is installed, which is not in the product"
  done
}
signed_windows=$(windows_path "$work/Setup-signed.exe")
driver reset "$(windows_path "$work/silent")" >/dev/null || fail "ui_driver reset: $(cat driver.txt)"
code=0
wine64 "$signed_windows" /S /LANG=ALL /NOICONS "/LOG=$(windows_path "$work")\\silent.log" \
  "/D=$(windows_path "$work")\\silent" >wine.txt 2>&1 || code=$?
[ $code = 0 ] || fail "the unattended install of the signed setup exits $code: $(tr -d '\r' <silent.log 2>/dev/null)"
check_installed silent "the unattended install"
tr -d '\r' <silent.log | grep -q "^done: " || fail "the unattended install's log does not end done: $(cat silent.log)"
! grep -q "^failed" silent.log || fail "the unattended install logs a failure: $(grep '^failed' silent.log)"

# The dialog: OK installs into the folder it proposes and says so.
driver reset >/dev/null || fail "ui_driver reset: $(cat driver.txt)"
driver show "$signed_windows" >show.txt || fail "the signed setup shows no dialog: $(cat show.txt)"
driver ok >ok.txt || fail "OK in the signed setup's dialog: $(cat ok.txt)"
grep -q '^message (information icon) "  Setup ": ' ok.txt || fail "the dialog's install does not succeed: $(cat ok.txt)"
driver report >report.txt || true
folder=$(sed -n 's/^Files in \(.*\):$/\1/p' report.txt)
installed=$(unix_path "$folder")
for name in ZUNO.exe UnInst.exe ZUNORES.DLL FILE_ID.DIZ; do
  cmp -s "$product/$name" "$installed/$name" || fail "the dialog's install: $name is not installed as packed"
done
driver reset >/dev/null || fail "ui_driver reset: $(cat driver.txt)"
[ $failed = 0 ] && echo "signed setup under Wine: the unattended install and the dialog's OK install from it"
exit $failed
