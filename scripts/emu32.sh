#!/bin/bash
# Runs 32-bit Windows programs (the shipped Setup.exe, the i686 unit tests) on a machine whose kernel cannot
# run 32-bit code itself: Wine's 32-bit half (Debian's wine32) is then run by qemu-i386-static, which
# binfmt_misc hands every 32-bit ELF program. wineserver and Wine's 64-bit parts stay native.
#
#   emu32.sh probe           exit 0 when 32-bit Windows programs start here; otherwise says why not, exit 1
#   emu32.sh start STATE     makes them start when it can: as root, registers qemu-i386-static for i386 ELF
#                            programs when the kernel cannot run them and nothing of the system serves them
#                            (mounting binfmt_misc first if need be), for as long as the calling process
#                            runs; writes what it did to STATE; otherwise says why not, exit 1
#   emu32.sh stop STATE      takes back what start did, so the machine is left as it was found
#
# A machine that runs 32-bit code natively, or whose own binfmt entry serves it, gets nothing registered.
# Each run registers an entry of its own, named after the process that called start, so that two runs side by
# side (a demo beside the tests, a check in a chroot) never take each other's away; an entry whose run has
# died without stopping is removed by the next start.
set -u
binfmt=/proc/sys/fs/binfmt_misc
wine64=$(command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
wine_dir=$(dirname "$wine64")
qemu=/usr/bin/qemu-i386-static
entry_prefix=ordavin-i386-

# Why 32-bit Windows programs cannot start here, or nothing when they can.
why_not() {
  if [ ! -x "$wine_dir/wine" ]; then
    echo "the 32-bit Wine is not installed (wine32:i386; scripts/install-deps.sh installs it)"
  elif [ ! -e "$wine_dir/wine-preloader" ]; then
    # Without it, under emulation Wine reserves its memory in ever smaller pieces: a start takes a minute.
    echo "wine32-preloader:i386 is not installed (scripts/install-deps.sh installs it)"
  elif ! timeout 60 "$wine_dir/wine" --version 2>/dev/null | grep -q '^wine-'; then
    echo "this machine cannot run 32-bit programs: its kernel refuses them and no emulator is registered for them (as root, 'make test' registers qemu-i386-static while it runs)"
  fi
}

# The entries of this script's runs, each named after the process it belongs to.
our_entries() {
  local e
  for e in "$binfmt/$entry_prefix"*; do
    [ -e "$e" ] && echo "$(basename "$e")"
  done
}

case "${1:-}" in
  probe)
    reason=$(why_not)
    [ -z "$reason" ] && exit 0
    echo "$reason"
    exit 1
    ;;
  start)
    state=${2:?usage: emu32.sh start STATE}
    : >"$state"
    if [ ! -x "$wine_dir/wine" ] || [ ! -e "$wine_dir/wine-preloader" ]; then
      why_not
      exit 1
    fi
    # Where binfmt_misc is not mounted (a new chroot, a machine without systemd) another run's entry serves
    # unseen, and goes when that run ends: mounted first, so that every run's entries show.
    if ! mountpoint -q "$binfmt" && [ "$(id -u)" = 0 ]; then
      mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null && echo mounted >>"$state"
    fi
    # Entries of runs that ended without taking theirs back.
    for name in $(our_entries); do
      pid=${name#"$entry_prefix"}
      kill -0 "$pid" 2>/dev/null || echo -1 >"$binfmt/$name" 2>/dev/null || true
    done
    # Served already, natively or by the system's own entry: nothing to do. Served by another run's entry
    # only: that one goes when its run ends, so this run registers its own.
    served=$(why_not)
    if [ -z "$served" ] && [ -z "$(our_entries)" ]; then
      exit 0
    fi
    if [ "$(id -u)" != 0 ]; then
      [ -z "$served" ] && exit 0   # for as long as the other run lasts
      echo "this machine cannot run 32-bit programs by itself, and registering an emulator for them needs root"
      exit 1
    fi
    [ -x "$qemu" ] || { echo "qemu-i386-static is not installed (qemu-user-static; scripts/install-deps.sh installs it)"; exit 1; }
    if ! mountpoint -q "$binfmt"; then
      echo "cannot mount binfmt_misc at $binfmt, which runs 32-bit programs through qemu-i386-static"
      exit 1
    fi
    # The interpreter's name ends in -binfmt-P: qemu then takes the program's own argv[0] from the argument after
    # its path (flag P). F opens the interpreter now, so it serves inside a chroot as well; O hands it the
    # program as an open file.
    link="$(dirname "$state")/qemu-i386-binfmt-P"
    ln -sfn "$qemu" "$link"
    name=$entry_prefix$PPID
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    if ! printf '%s' ":$name:M::$magic:$mask:$link:POF" >"$binfmt/register" 2>/dev/null; then
      echo "cannot register qemu-i386-static with binfmt_misc"
      exit 1
    fi
    echo "registered $name" >>"$state"
    reason=$(why_not)
    if [ -n "$reason" ]; then
      echo "$reason (even with qemu-i386-static registered)"
      exit 1
    fi
    ;;
  stop)
    state=${2:?usage: emu32.sh stop STATE}
    [ -f "$state" ] || exit 0
    name=$(sed -n 's/^registered //p' "$state")
    [ -n "$name" ] && [ -e "$binfmt/$name" ] && echo -1 >"$binfmt/$name"
    if grep -qx mounted "$state" && [ -z "$(ls "$binfmt" | grep -vxE 'register|status')" ]; then
      umount "$binfmt" 2>/dev/null || true
    fi
    rm -f "$state"
    ;;
  *)
    echo "usage: emu32.sh probe | start STATE | stop STATE" >&2
    exit 2
    ;;
esac
