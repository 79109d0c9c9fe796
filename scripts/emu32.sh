#!/bin/bash
# Runs 32-bit Windows programs (the shipped Setup.exe, the i686 unit tests). A kernel that runs 32-bit code
# runs Wine's 32-bit half itself; elsewhere qemu-i386-static runs it, handed every 32-bit ELF program by
# binfmt_misc. wineserver and Wine's 64-bit parts stay native.
#
#   emu32.sh probe           exit 0 when 32-bit Windows programs start here, saying how (natively or by
#                            emulation); otherwise says why not, exit 1
#   emu32.sh start STATE [--old-processor]
#                            makes them start when it can: as root, registers qemu-i386-static for i386 ELF
#                            programs when the kernel cannot run them and nothing of the system serves them
#                            (mounting binfmt_misc first if need be), for as long as the calling process
#                            runs; says how they run; otherwise says why not, exit 1. With --old-processor it
#                            also prepares the old processor's Wine (below). Writes to STATE what it did
#   emu32.sh stop STATE      takes back what start did, so the machine is left as it was found
#
# The old processor's Wine: the suite that shows the setup's ways without SSE2 runs its 32-bit half on QEMU's
# Pentium III (QEMU_CPU) on every machine, also where the kernel would run it natively. It is a private copy
# of Wine's loaders whose 32-bit ones carry a mark in their ELF header's padding (ignored by the kernel and
# by every loader), and one more binfmt_misc entry, matching only that mark, hands them to qemu-i386-static.
# Wine finds its other loaders beside the one it was started as, so everything 32-bit that this copy starts
# is emulated, and nothing else on the machine is. STATE names the copy's wine64 ("old-processor-wine PATH")
# or why there is none ("old-processor-none REASON").
#
# A machine that runs 32-bit code natively, or whose own binfmt entry serves it, gets no entry for the rest.
# Each run registers entries of its own, named after the process that called start, so that two runs side by
# side (a demo beside the tests, a check in a chroot) never take each other's away; an entry whose run has
# died without stopping is removed by the next start, with its copy of Wine.
#
# For the script's own test: ORDAVIN_EMU32_FAKE=DIR stands a folder in for binfmt_misc (registering makes a
# file there, removing deletes it) and ORDAVIN_EMU32_KERNEL=native|refuses gives the kernel's answer.
set -u
fake=${ORDAVIN_EMU32_FAKE:-}
binfmt=${fake:-/proc/sys/fs/binfmt_misc}
wine64=$(command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
wine_dir=$(dirname "$(readlink -f "$wine64")")
qemu=/usr/bin/qemu-i386-static
entry_prefix=ordavin-i386-
old_entry_prefix=ordavin-old-i386-
build=${ORDAVIN_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
work="$build/emu32"

# ELF header of an i386 program (ident, type, machine); the mask lets the OS/ABI byte and the type's low bit
# (executable or position independent) vary. The padding must be zero, as it is in every program the
# toolchains write, or carry the old processor's mark.
elf_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
elf_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
old_mark=ORDP3          # at offset 9, the ident's padding
old_magic='\x7fELF\x01\x01\x01\x00\x00ORDP3\x00\x00\x02\x00\x03\x00'
probe_mark=ORDNT        # no entry matches this one: only the kernel itself runs it

is_root() { [ "$(id -u)" = 0 ]; }
binfmt_usable() { [ -n "$fake" ] || mountpoint -q "$binfmt"; }

# binfmt_misc's two verbs, or the fake's.
binfmt_register() {  # NAME RULE
  if [ -n "$fake" ]; then
    printf 'enabled\n%s\n' "$2" >"$binfmt/$1"
  else
    printf '%s' "$2" >"$binfmt/register" 2>/dev/null
  fi
}
binfmt_remove() {  # NAME
  [ -e "$binfmt/$1" ] || return 0
  if [ -n "$fake" ]; then rm -f "$binfmt/$1"; else echo -1 >"$binfmt/$1" 2>/dev/null; fi
}

# Copies the 32-bit loader with MARK in its padding to DEST.
marked_copy() {  # SOURCE MARK DEST
  cp "$1" "$3" && printf '%s' "$2" | dd of="$3" bs=1 seek=9 conv=notrunc status=none
}

# Whether the kernel runs 32-bit programs itself: a copy of Wine's static 32-bit preloader that no binfmt
# entry matches either starts (and, without arguments, says how it is used) or it does not.
kernel_runs_32bit() {
  case "${ORDAVIN_EMU32_KERNEL:-}" in
    native) return 0 ;;
    refuses) return 1 ;;
  esac
  [ -e "$wine_dir/wine-preloader" ] || return 1
  mkdir -p "$work" 2>/dev/null || return 1
  local copy status=1
  copy=$(mktemp "$work/kernel-probe-XXXXXX") || return 1
  marked_copy "$(readlink -f "$wine_dir/wine-preloader")" "$probe_mark" "$copy" && chmod +x "$copy" &&
    timeout 20 "$copy" 2>&1 | grep -q '^Usage:' && status=0
  rm -f "$copy"
  return $status
}

# Whether Wine's 32-bit loader starts, by whatever serves it.
wine32_starts() {
  if [ -n "$fake" ]; then
    kernel_runs_32bit || [ -n "$(our_entries "$entry_prefix")" ] || [ -e "$binfmt/system-i386" ]
    return
  fi
  timeout 60 "$wine_dir/wine" --version 2>/dev/null | grep -q '^wine-'
}

# Why 32-bit Windows programs cannot start here, or nothing when they can.
why_not() {
  if [ ! -x "$wine_dir/wine" ]; then
    echo "the 32-bit Wine is not installed (wine32:i386; scripts/install-deps.sh installs it)"
  elif [ ! -e "$wine_dir/wine-preloader" ]; then
    # Without it, under emulation Wine reserves its memory in ever smaller pieces: a start takes a minute.
    echo "wine32-preloader:i386 is not installed (scripts/install-deps.sh installs it)"
  elif ! wine32_starts; then
    echo "this machine cannot run 32-bit programs: its kernel refuses them and no emulator is registered for them (as root, 'make test' registers qemu-i386-static while it runs)"
  fi
}

# How 32-bit programs run here, once they do.
way() {
  if kernel_runs_32bit; then
    echo "natively: the kernel runs 32-bit programs"
  else
    echo "by emulation: qemu-i386-static runs Wine's 32-bit half"
  fi
}

# The entries with PREFIX of this script's runs, each named after the process it belongs to.
our_entries() {  # PREFIX
  local e
  for e in "$binfmt/$1"*; do
    [ -e "$e" ] && echo "$(basename "$e")"
  done
}

# The private Wine of the old processor for the run PID: a folder whose loaders are copies (the 32-bit ones
# marked), beside links to Wine's libraries and data where the loaders look for them.
old_wine_dir() { echo "$work/old-processor-$1"; }
make_old_wine() {  # DIR
  local dir=$1 lib
  rm -rf "$dir"
  mkdir -p "$dir/lib/wine" "$dir/share" || return 1
  lib=$(dirname "$wine_dir")
  for f in wine64 wine64-preloader wine wine-preloader; do
    [ -e "$wine_dir/$f" ] || return 1
    cp -L "$wine_dir/$f" "$dir/lib/wine/$f" || return 1
  done
  marked_copy "$wine_dir/wine" "$old_mark" "$dir/lib/wine/wine" &&
    marked_copy "$(readlink -f "$wine_dir/wine-preloader")" "$old_mark" "$dir/lib/wine/wine-preloader" || return 1
  ln -s "$wine_dir/wineserver" "$dir/lib/wine/wineserver"
  # wine64 opens ../x86_64-linux-gnu/wine/... from its own folder, wine ../i386-linux-gnu/wine/...
  for arch in x86_64-linux-gnu i386-linux-gnu; do
    ln -s "$lib/$arch" "$dir/lib/$arch"
  done
  ln -s "$(dirname "$lib")/share/wine" "$dir/share/wine"
  ln -s "$qemu" "$dir/qemu-i386-binfmt-P"
}

# Prepares the old processor's Wine for the run PID; says why not, exit 1.
start_old_processor() {  # PID STATE
  local pid=$1 state=$2 dir
  dir=$(old_wine_dir "$pid")
  is_root || { echo "registering qemu-i386-static for it needs root"; return 1; }
  [ -x "$qemu" ] || { echo "qemu-i386-static is not installed (qemu-user-static; scripts/install-deps.sh installs it)"; return 1; }
  make_old_wine "$dir" || { echo "Wine's loaders could not be copied to $dir"; return 1; }
  echo "old-processor-dir $dir" >>"$state"
  # F opens the interpreter now, so it serves inside a chroot as well.
  binfmt_register "$old_entry_prefix$pid" ":$old_entry_prefix$pid:M::$old_magic:$elf_mask:$dir/qemu-i386-binfmt-P:POF" ||
    { echo "cannot register qemu-i386-static with binfmt_misc"; return 1; }
  echo "registered-old $old_entry_prefix$pid" >>"$state"
  echo "old-processor-wine $dir/lib/wine/wine64" >>"$state"
}

case "${1:-}" in
  probe)
    reason=$(why_not)
    if [ -z "$reason" ]; then
      way
      exit 0
    fi
    echo "$reason"
    exit 1
    ;;
  start)
    state=${2:?usage: emu32.sh start STATE}
    : >"$state"
    pid=$PPID
    if [ ! -x "$wine_dir/wine" ] || [ ! -e "$wine_dir/wine-preloader" ]; then
      echo "old-processor-none $(why_not)" >>"$state"
      why_not
      exit 1
    fi
    # Where binfmt_misc is not mounted (a new chroot, a machine without systemd) another run's entry serves
    # unseen, and goes when that run ends: mounted first, so that every run's entries show.
    if ! binfmt_usable && is_root; then
      mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null && echo mounted >>"$state"
    fi
    # Entries, and old processors' Wine, of runs that ended without taking theirs back.
    for name in $(our_entries "$entry_prefix") $(our_entries "$old_entry_prefix"); do
      owner=${name##*-}
      kill -0 "$owner" 2>/dev/null || binfmt_remove "$name" || true
    done
    for dir in "$work"/old-processor-*; do
      [ -d "$dir" ] || continue
      owner=${dir##*-}
      kill -0 "$owner" 2>/dev/null || rm -rf "$dir"
    done

    if [ "${3:-}" = --old-processor ]; then
      if ! binfmt_usable; then
        old_why="binfmt_misc is not mounted at $binfmt and cannot be"
      elif ! old_why=$(start_old_processor "$pid" "$state"); then
        :
      else
        old_why=
      fi
      [ -n "$old_why" ] && echo "old-processor-none $old_why" >>"$state"
    fi

    # Served already, natively or by the system's own entry: nothing to do. Served by another run's entry
    # only: that one goes when its run ends, so this run registers its own.
    served=$(why_not)
    if [ -z "$served" ] && [ -z "$(our_entries "$entry_prefix")" ]; then
      way
      exit 0
    fi
    if kernel_runs_32bit; then
      way
      exit 0
    fi
    if ! is_root; then
      if [ -z "$served" ]; then   # for as long as the other run lasts
        way
        exit 0
      fi
      echo "this machine cannot run 32-bit programs by itself, and registering an emulator for them needs root"
      exit 1
    fi
    [ -x "$qemu" ] || { echo "qemu-i386-static is not installed (qemu-user-static; scripts/install-deps.sh installs it)"; exit 1; }
    if ! binfmt_usable; then
      echo "cannot mount binfmt_misc at $binfmt, which runs 32-bit programs through qemu-i386-static"
      exit 1
    fi
    # The interpreter's name ends in -binfmt-P: qemu then takes the program's own argv[0] from the argument after
    # its path (flag P). F opens the interpreter now, so it serves inside a chroot as well; O hands it the
    # program as an open file.
    link="$(dirname "$state")/qemu-i386-binfmt-P"
    ln -sfn "$qemu" "$link"
    name=$entry_prefix$pid
    if ! binfmt_register "$name" ":$name:M::$elf_magic:$elf_mask:$link:POF"; then
      echo "cannot register qemu-i386-static with binfmt_misc"
      exit 1
    fi
    echo "registered $name" >>"$state"
    reason=$(why_not)
    if [ -n "$reason" ]; then
      echo "$reason (even with qemu-i386-static registered)"
      exit 1
    fi
    way
    ;;
  stop)
    state=${2:?usage: emu32.sh stop STATE}
    [ -f "$state" ] || exit 0
    for name in $(sed -n 's/^registered\(-old\)\{0,1\} //p' "$state"); do
      binfmt_remove "$name"
    done
    dir=$(sed -n 's/^old-processor-dir //p' "$state")
    [ -n "$dir" ] && rm -rf "$dir"
    if grep -qx mounted "$state" && [ -z "$(ls "$binfmt" | grep -vxE 'register|status')" ]; then
      umount "$binfmt" 2>/dev/null || true
    fi
    rm -f "$state"
    ;;
  *)
    echo "usage: emu32.sh probe | start STATE [--old-processor] | stop STATE" >&2
    exit 2
    ;;
esac
