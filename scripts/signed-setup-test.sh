#!/bin/bash
# Signs a built setup as a release is signed and checks what signing tools and mksetup make of it:
#   - a throwaway self-signed code-signing certificate, made with openssl in WORK (under the build folder);
#   - the unsigned setup has a valid PE checksum and a length a multiple of 8, so the signing tool appends
#     its certificate table without padding;
#   - osslsigncode signs it, and verifies the signature against that certificate;
#   - mksetup list shows the signature and the same blocks as before, mksetup test exits 0.
# The signed setup is left in WORK/Setup-signed.exe.
# Usage: signed-setup-test.sh MKSETUP SETUP WORK. Exits 0 when all holds, 1 naming what does not, 77 (skipped)
# when a program or the setup is missing.
set -euo pipefail
mksetup=${1:?usage: signed-setup-test.sh MKSETUP SETUP WORK}
setup=${2:?usage: signed-setup-test.sh MKSETUP SETUP WORK}
work=${3:?usage: signed-setup-test.sh MKSETUP SETUP WORK}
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
osslsigncode verify -in Setup.exe >unsigned-verify.txt 2>&1 || true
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
exit $failed
