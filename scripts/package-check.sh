#!/bin/bash
# The Debian package on a fresh machine: in a freshly bootstrapped Debian 12 (bookworm, minbase) root,
# `dpkg -i` the package, then, as a user who is not root, build a setup of a small product folder with the
# installed mksetup and no --stub, and `mksetup test` it (exit 0, every entry OK); `dpkg -r` must then
# leave nothing of the package behind (every path under /usr, /etc, /opt and /var/lib/dpkg/info as before).
# Not part of `make test`: it needs root (chroot, mount) and minutes.
#
#   scripts/package-check.sh [DEB]   (default: the newest build/ordavin-mksetup_*.deb; `make deb` makes it)
#
# Everything is written under build/package-check/ (the root, its base tar, the log). The root is made by
# debootstrap, as the fresh-machine check makes its own, and kept as root-base.tar for the next run;
# BASE_TAR=FILE takes an existing minbase tar of bookworm instead (that of the fresh-machine check, say).
# MIRROR: the Debian mirror for debootstrap (default: the host apt's first Debian URI).
set -euo pipefail
ORDAVIN_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ORDAVIN_BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD="$ORDAVIN_ROOT/$BUILD" ;; esac
PC=$BUILD/package-check
ROOT=$PC/root
BASE_TAR=${BASE_TAR:-$PC/root-base.tar}
CENV=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
MOUNTS=(proc dev tmp)

log() { printf '[package-check %s] %s\n' "$(date +%T)" "$*" >&2; }
die() { log "FAILED: $*"; exit 1; }

deb=${1:-$(ls -t "$BUILD"/ordavin-mksetup_*.deb 2>/dev/null | head -1)}
[ -n "$deb" ] && [ -f "$deb" ] || die "no package: run 'make deb' first, or name one"
[ "$(id -u)" = 0 ] || die "run as root (debootstrap, chroot, mount)"

mounted_under_root() { awk -v r="$ROOT" '$5==r || index($5, r"/")==1 {print $5}' /proc/self/mountinfo; }
do_umount() {
  local i
  for ((i=${#MOUNTS[@]}-1; i>=0; i--)); do
    while mountpoint -q "$ROOT/${MOUNTS[i]}" 2>/dev/null; do umount "$ROOT/${MOUNTS[i]}" || umount -l "$ROOT/${MOUNTS[i]}"; done
  done
}
safe_rm_root() {
  [ -z "$(mounted_under_root)" ] || die "mounts under $ROOT remain; unmount them first"
  rm -rf --one-file-system "$ROOT"
}
host_mirror() {
  awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
    awk '$1=="deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list
}

mkdir -p "$PC"
if [ ! -f "$BASE_TAR" ]; then
  command -v debootstrap >/dev/null || die "debootstrap is missing on the host (apt-get install debootstrap)"
  mirror=${MIRROR:-$(host_mirror)}
  log "debootstrap --variant=minbase bookworm $ROOT $mirror"
  safe_rm_root
  debootstrap --variant=minbase bookworm "$ROOT" "$mirror" >"$PC/debootstrap.log" 2>&1 ||
    die "debootstrap failed, see $PC/debootstrap.log"
  tar --numeric-owner --one-file-system -cpf "$BASE_TAR" -C "$ROOT" .
fi
log "a fresh root from $BASE_TAR"
safe_rm_root
mkdir -p "$ROOT"
tar --numeric-owner -xpf "$BASE_TAR" -C "$ROOT"
trap do_umount EXIT
mkdir -p "$ROOT/proc" "$ROOT/dev" "$ROOT/tmp"
mount -t proc proc "$ROOT/proc"
mount --bind /dev "$ROOT/dev"
mount --make-private "$ROOT/dev"
mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$ROOT/tmp"
in_root() { chroot "$ROOT" "${CENV[@]}" "$@"; }

# What the machine holds before the package: every path where a package puts files.
snapshot() { (cd "$ROOT" && find usr etc opt var/lib/dpkg/info -xdev 2>/dev/null | LC_ALL=C sort); }
snapshot >"$PC/before.txt"
cp "$deb" "$ROOT/tmp/package.deb"
log "dpkg -i $(basename "$deb")"
in_root dpkg -i /tmp/package.deb >"$PC/dpkg-install.log" 2>&1 || { cat "$PC/dpkg-install.log"; die "dpkg -i"; }

# A publisher's account, and a product of theirs.
in_root useradd --create-home --shell /bin/sh publisher
in_root su publisher -c 'set -e; cd; mkdir -p product/DOC
  printf "the program\n" >product/ZUNO.exe; printf "the uninstaller\n" >product/UnInst.exe
  head -c 300000 /usr/bin/dpkg >product/DOC/README.TXT; printf "Deutsch\n" >product/ZUNO_DE.TXT'
log "as user publisher: mksetup build (no --stub) and mksetup test"
in_root su publisher -c 'cd && command -v mksetup && mksetup --version && mksetup build -o Setup.exe product &&
  mksetup test Setup.exe && mksetup test --json Setup.exe >test.json &&
  mksetup build -q --stub /usr/share/ordavin-setup/setup-stub.exe -o Given.exe product' >"$PC/build-and-test.log" 2>&1 ||
  { cat "$PC/build-and-test.log"; die "building or testing as the publisher"; }
cat "$PC/build-and-test.log"
# The stub found is the installed one: the same setup as with --stub naming it.
cmp -s "$ROOT/home/publisher/Setup.exe" "$ROOT/home/publisher/Given.exe" ||
  die "the setup built without --stub is not the one the installed stub makes"
python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(d["exit_code"] != 0 or
  any(e["outcome"] != "ok" for e in d["entries"]))' "$ROOT/home/publisher/test.json" ||
  die "test --json does not say every entry is OK"
[ -f "$ROOT/usr/share/man/man1/mksetup.1.gz" ] || die "no man page"

log "dpkg -r ordavin-mksetup"
in_root dpkg -r ordavin-mksetup >"$PC/dpkg-remove.log" 2>&1 || { cat "$PC/dpkg-remove.log"; die "dpkg -r"; }
# The account and its files are the publisher's, not the package's; the user database changed with them.
snapshot | grep -vE '^etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$' >"$PC/after.txt"
grep -vE '^etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$' "$PC/before.txt" | diff - "$PC/after.txt" >"$PC/left.txt" ||
  { cat "$PC/left.txt"; die "dpkg -r left paths behind or took others (< before, > after)"; }
status=$(in_root dpkg-query -W -f='${Status}' ordavin-mksetup 2>/dev/null || true)
case "$status" in ""|*not-installed) ;; *) die "after dpkg -r the package is '$status'" ;; esac
do_umount
trap - EXIT
log "passed: installed, built and tested as a user with no --stub, removed without a trace"
