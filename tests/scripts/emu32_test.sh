#!/bin/bash
# scripts/emu32.sh with binfmt_misc and the kernel's answer faked: what a run registers on a machine whose
# kernel runs 32-bit programs and on one that needs the emulator, that stop takes it all back, and that the
# entries of a run that died are removed by the next. Works in a new folder below the one given (or TMPDIR).
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
emu32="$here/scripts/emu32.sh"
[ -x /usr/lib/wine/wine ] || { echo "skipped: the 32-bit Wine is not installed"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "skipped: emu32.sh registers entries as root only"; exit 77; }
work=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/emu32-test-XXXXXX")
export ORDAVIN_BUILD="$work/build" ORDAVIN_EMU32_FAKE="$work/binfmt"
mkdir -p "$ORDAVIN_BUILD" "$ORDAVIN_EMU32_FAKE"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
entries() { ls "$ORDAVIN_EMU32_FAKE" | sort | tr '\n' ' '; }

# start as a run would call it: from a process of its own, which lives on (as the run does) until killed.
# Prints what start said and its exit code; the owner's number goes to OWNER.
owners=()
start() {  # KERNEL STATE [--old-processor]
  local kernel=$1 out="$2.out"
  shift
  rm -f "$out"
  ORDAVIN_EMU32_KERNEL=$kernel bash -c '"$0" start "$@" >"$1.said"; echo "exit $?" >>"$1.said"; mv "$1.said" "$1.out"
                                        exec sleep 600' "$emu32" "$@" &
  owners+=($!)
  OWNER=$!
  while [ ! -e "$out" ]; do sleep 0.05; done
  tr '\n' ' ' <"$out"
}
trap 'kill "${owners[@]}" 2>/dev/null; rm -rf "$work"' EXIT

for kernel in native refuses; do
  state="$work/state-$kernel"
  start "$kernel" "$state" --old-processor >"$work/said"
  out=$(cat "$work/said")
  pid=$OWNER
  case $kernel in
    native) want_way="natively"; want="ordavin-old-i386-$pid " ;;
    refuses) want_way="by emulation"; want="ordavin-i386-$pid ordavin-old-i386-$pid " ;;
  esac
  [[ $out == "$want_way"*"exit 0 " ]] || fail "$kernel: start said: $out"
  [ "$(entries)" = "$want" ] || fail "$kernel: entries '$(entries)', wanted '$want'"
  # The old processor's entry matches only the marked loaders, and those are what its Wine starts.
  grep -q 'ORDP3' "$ORDAVIN_EMU32_FAKE/ordavin-old-i386-$pid" || fail "$kernel: the old entry does not match the mark"
  wine=$(sed -n 's/^old-processor-wine //p' "$state")
  [ -x "$wine" ] || fail "$kernel: no old processor's Wine in the state: $(cat "$state")"
  dir=$(dirname "$wine")
  for f in wine wine-preloader; do
    [ "$(dd if="$dir/$f" bs=1 skip=9 count=5 status=none)" = ORDP3 ] || fail "$kernel: $f is not marked"
    [ -L "$dir/$f" ] && fail "$kernel: $f is a link, so Wine would look for its loaders elsewhere"
  done
  cmp -s "$dir/wine64" /usr/lib/wine/wine64 || fail "$kernel: wine64 is not a copy"
  [ -e "$dir/../x86_64-linux-gnu/wine" ] || fail "$kernel: wine64 finds no libraries beside it"
  # Without --old-processor nothing of it is made.
  plain="$work/plain-$kernel"
  start "$kernel" "$plain" >/dev/null
  for e in $want; do
    [ -e "$ORDAVIN_EMU32_FAKE/$e" ] || fail "$kernel: a second run beside it took its entry $e"
  done
  grep -q '^old-processor' "$plain" && fail "$kernel: a plain start prepared the old processor"
  "$emu32" stop "$plain"
  "$emu32" stop "$state"
  [ -z "$(entries)" ] || fail "$kernel: stop left '$(entries)'"
  [ -e "$dir" ] && fail "$kernel: stop left $dir"
  [ -e "$state" ] && fail "$kernel: stop left its state"
done

# A run that died without stopping: its entries and its Wine go with the next start.
dead="$work/dead"
start refuses "$dead" --old-processor >/dev/null
kill "$OWNER"
wait "$OWNER" 2>/dev/null
old_dir=$(sed -n 's/^old-processor-dir //p' "$dead")
[ -n "$(entries)" ] || fail "the run that dies registered nothing"
state="$work/after"
start native "$state" --old-processor >/dev/null
pid=$OWNER
[ "$(entries)" = "ordavin-old-i386-$pid " ] || fail "a dead run's entries stay: $(entries)"
[ -e "$old_dir" ] && fail "a dead run's Wine stays: $old_dir"
"$emu32" stop "$state"

# probe says how 32-bit programs run, or why they do not.
[ "$(ORDAVIN_EMU32_KERNEL=native "$emu32" probe)" = "natively: the kernel runs 32-bit programs" ] ||
  fail "probe on a native kernel"
out=$(ORDAVIN_EMU32_KERNEL=refuses "$emu32" probe)
[ $? = 1 ] && [[ $out == *"cannot run 32-bit programs"* ]] || fail "probe without an emulator: $out"

[ $failures = 0 ] && echo "emu32.sh: all cases pass"
exit $((failures > 0))
