#!/bin/bash
# Benchmark: our compressor at each level against gzip, bzip2 and xz of a tar of the same files and against
# NSIS installers of them; our decoder against zlib inflate and libdeflate; how time and peak memory of
# mksetup build and test grow with the product (the corpus 1, 4 and 16 times, random data, 1 GiB in one
# file and in 10,000 files). Writes bench/RESULTS.md. Usage: scripts/bench.sh [LEVEL...] (default 1 2 3).
#
# ORDAVIN_BENCH_BEFORE=COMMIT (or the path of a mksetup) adds the same runs of an earlier mksetup side by
# side, built from that commit into $BUILD/bench-before-COMMIT. ORDAVIN_BENCH_GIB_LEVELS (default
# "1 2 3 store") chooses the levels of the 1 GiB runs; "" leaves them out (they take about 40 minutes).
# The scaling data lives in a folder under $BUILD while the benchmark runs (about 3 GB).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${ORDAVIN_BUILD:-build}
HOST="$BUILD/host"
LEVELS=${*:-1 2 3}
cmake --build "$HOST" --target mksetup bench_codec -j2 >/dev/null
MKSETUP="$HOST/mksetup"
BENCH="$HOST/bench/bench_codec"

WORK=$(mktemp -d /tmp/ordavin-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus/dll" "$WORK/corpus/include"
LIST="$WORK/list.txt"
: > "$LIST"
missing=0
while read -r f; do
  case "$f" in ''|'#'*) continue ;; esac
  if [ -f "$f" ]; then
    case "$f" in *.dll) dest="$WORK/corpus/dll" ;; *) dest="$WORK/corpus/include" ;; esac
    cp "$f" "$dest/"
    echo "$f" >> "$LIST"
  else
    echo "bench: $f missing, left out" >&2
    missing=$((missing + 1))
  fi
done < bench/corpus.txt
INPUT=$(cat "$WORK"/corpus/*/* | wc -c)
FILES=$(cat "$LIST" | wc -l)
tar -C "$WORK" --sort=name -cf "$WORK/corpus.tar" corpus

# One measured command: wall time, user time and peak memory into $WORK/time.txt.
measure() {
  /usr/bin/time -f "%e %U %M %S" -o "$WORK/time.txt" "$@"
}
# Processor time (user + system) of the last measured command.
cpu_of_last() {
  awk '{ printf "%.2f", $2 + $4 }' "$WORK/time.txt"
}
ROWS=""
GZIP_SIZE=0
row() {   # label size
  local label=$1 size=$2 wall user rss sys
  read -r wall user rss sys < "$WORK/time.txt"
  local pct ratio speed
  pct=$(awk -v s="$size" -v i="$INPUT" 'BEGIN { printf "%.1f%%", 100 * s / i }')
  if [ "$GZIP_SIZE" -gt 0 ]; then
    ratio=$(awk -v s="$size" -v g="$GZIP_SIZE" 'BEGIN { printf "%+.1f%%", 100 * (s - g) / g }')
  else
    ratio="0.0%"
  fi
  speed=$(awk -v i="$INPUT" -v u="$user" 'BEGIN { if (u > 0) printf "%.1f", i / 1e6 / u; else print "-" }')
  ROWS="$ROWS| $label | $size | $pct | $ratio | $wall | $user | $speed | $((rss / 1024)) |
"
  echo "$label: $size bytes ($pct, vs gzip -9 $ratio), ${wall}s wall, ${user}s user, ${speed} MB/s, $((rss / 1024)) MiB" >&2
}

measure sh -c "gzip -9 -c '$WORK/corpus.tar' > '$WORK/corpus.tar.gz'"
GZIP_SIZE=$(stat -c %s "$WORK/corpus.tar.gz")
GZIP_CPU=$(cpu_of_last)
row "gzip -9 (tar)" "$GZIP_SIZE"
measure sh -c "bzip2 -9 -c '$WORK/corpus.tar' > '$WORK/corpus.tar.bz2'"
row "bzip2 -9 (tar)" "$(stat -c %s "$WORK/corpus.tar.bz2")"
measure sh -c "xz -9 -T1 -c '$WORK/corpus.tar' > '$WORK/corpus.tar.xz'"
row "xz -9 (tar)" "$(stat -c %s "$WORK/corpus.tar.xz")"

if command -v makensis >/dev/null; then
  for c in zlib bzip2 lzma; do
    cat > "$WORK/nsis-$c.nsi" <<NSI
Unicode true
SetCompressor /SOLID $c
OutFile "$WORK/nsis-$c.exe"
InstallDir "\$TEMP\\bench"
RequestExecutionLevel user
Section
  SetOutPath "\$INSTDIR"
  File /r "$WORK/corpus/*"
SectionEnd
NSI
    measure makensis -V1 "$WORK/nsis-$c.nsi"
    row "NSIS solid $c (whole installer)" "$(stat -c %s "$WORK/nsis-$c.exe")"
  done
else
  echo "bench: makensis not installed, NSIS rows left out" >&2
fi

for level in $LEVELS; do
  measure "$MKSETUP" build --stub none -j1 --level "$level" -o "$WORK/ours-$level.rar" "$WORK/corpus" 2>/dev/null
  row "mksetup build -j1 --level $level (compress + verify)" "$(stat -c %s "$WORK/ours-$level.rar")"
  cpu=$(cpu_of_last)
  COMPRESS_LINES="${COMPRESS_LINES:-}compress CPU s: ours level $level $cpu, gzip -9 $GZIP_CPU (gzip's time / ours: $(awk -v g="$GZIP_CPU" -v o="$cpu" 'BEGIN { printf "%.2f", g / o }'))
"
done
# Each part of the corpus alone, one thread, against gzip -9 of a tar of that part.
for part in dll include; do
  label=$([ "$part" = dll ] && echo "its DLLs" || echo "its headers")
  measure sh -c "tar -C '$WORK/corpus' --sort=name -cf - '$part' | gzip -9 > '$WORK/part.tar.gz'"
  part_gzip=$(cpu_of_last)
  for level in $LEVELS; do
    measure "$MKSETUP" build --stub none -j1 --level "$level" -o "$WORK/part.rar" "$WORK/corpus/$part" 2>/dev/null
    cpu=$(cpu_of_last)
    COMPRESS_LINES="${COMPRESS_LINES}compress CPU s ($label): ours level $level $cpu, gzip -9 $part_gzip (gzip's time / ours: $(awk -v g="$part_gzip" -v o="$cpu" 'BEGIN { printf "%.2f", g / o }'))
"
  done
done
printf "%s" "$COMPRESS_LINES" >&2

# Threads: -j2 against -j1, whole processes in turn (j1 j2 j1 j2 ...), the median of each; the archives
# must be the same.
THREAD_LINES=""
for level in $LEVELS; do
  [ "$level" = 1 ] && continue
  : > "$WORK/j1.txt"
  : > "$WORK/j2.txt"
  for run in 1 2 3; do
    for j in 1 2; do
      /usr/bin/time -f "%e %U %M" -a -o "$WORK/j$j.txt" "$MKSETUP" build --stub none -j$j --level "$level" \
        -o "$WORK/threads-$j.rar" "$WORK/corpus" >/dev/null 2>&1
    done
  done
  same=$(cmp -s "$WORK/threads-1.rar" "$WORK/threads-2.rar" && echo "the same bytes" || echo "DIFFERENT BYTES")
  median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  w1=$(cut -d' ' -f1 "$WORK/j1.txt" | median)
  w2=$(cut -d' ' -f1 "$WORK/j2.txt" | median)
  m1=$(cut -d' ' -f3 "$WORK/j1.txt" | median)
  m2=$(cut -d' ' -f3 "$WORK/j2.txt" | median)
  THREAD_LINES="${THREAD_LINES}threads: level $level -j2 ${w2} s wall, -j1 ${w1} s (-j2 / -j1: $(awk -v a="$w2" -v b="$w1" 'BEGIN { printf "%.2f", a / b }')), peak $((m2 / 1024)) / $((m1 / 1024)) MiB, $same (median of 3 in turn, load $(cut -d' ' -f1 /proc/loadavg))
"
done
printf "%s" "$THREAD_LINES" >&2
BUILD_LEVEL=$(echo $LEVELS | awk '{ print ($2 != "" ? $2 : $1) }')
measure "$MKSETUP" test "$WORK/ours-$BUILD_LEVEL.rar" >/dev/null
read -r TEST_WALL TEST_USER TEST_RSS TEST_SYS < "$WORK/time.txt"

# ---- Scaling ----
BEFORE=""
BEFORE_LABEL=""
if [ -n "${ORDAVIN_BENCH_BEFORE:-}" ]; then
  if [ -x "$ORDAVIN_BENCH_BEFORE" ] && [ -f "$ORDAVIN_BENCH_BEFORE" ]; then
    BEFORE=$ORDAVIN_BENCH_BEFORE
    BEFORE_LABEL=$ORDAVIN_BENCH_BEFORE
  else
    commit=$(git rev-parse --short "$ORDAVIN_BENCH_BEFORE^{commit}")
    src="$BUILD/bench-before-$commit/src"
    if [ ! -x "$BUILD/bench-before-$commit/mksetup" ]; then
      rm -rf "$src" && mkdir -p "$src"
      git archive "$commit" | tar -x -C "$src"
      cmake -S "$src" -B "$BUILD/bench-before-$commit" -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$BUILD/bench-before-$commit" --target mksetup -j2 >/dev/null
    fi
    BEFORE="$BUILD/bench-before-$commit/mksetup"
    BEFORE_LABEL="commit $commit"
  fi
fi
GIB_LEVELS=${ORDAVIN_BENCH_GIB_LEVELS-1 2 3 store}
SCALE=$(cd "$(mktemp -d "$BUILD/bench-scaling-XXXXXX")" && pwd)
trap 'rm -rf "$WORK" "$SCALE"' EXIT
echo "bench: scaling data in $SCALE ($(df -h --output=avail "$BUILD" | tail -1 | tr -d ' ') free)" >&2

# Products: the corpus in 1, 4 and 16 copies (each copy lies beyond the window from the one before, so each
# is compressed anew), random bytes, and 1 GiB of corpus bytes as one file and as 10,000 files.
for copies in 1 4 16; do
  for i in $(seq 1 "$copies"); do
    mkdir -p "$SCALE/corpus-x$copies/copy$i"
    cp -r "$WORK/corpus/." "$SCALE/corpus-x$copies/copy$i/"
  done
done
mkdir -p "$SCALE/random"
for i in 1 2 3 4 5 6 7 8; do head -c 8388608 /dev/urandom > "$SCALE/random/part$i.bin"; done
if [ -n "$GIB_LEVELS" ]; then
  mkdir -p "$SCALE/gib-one" "$SCALE/gib-10000"
  while [ "$(stat -c %s "$SCALE/gib-one/product.bin" 2>/dev/null || echo 0)" -lt 1073741824 ]; do
    cat "$WORK"/corpus/*/* >> "$SCALE/gib-one/product.bin"
  done
  truncate -s 1073741824 "$SCALE/gib-one/product.bin"
  (cd "$SCALE/gib-10000" && split -n 10000 -d -a 5 "$SCALE/gib-one/product.bin" part-)
fi
find "$SCALE" -type f -exec touch -d "2004-06-09 12:00:00" {} +

# One build and the test of its result: "wall user peak-MiB bytes sha256 test-wall test-peak-MiB".
SCALE_OUT="$SCALE/setup.rar"
scale_run() {   # mksetup product level
  local tool=$1 product=$2 level=$3 opt wall user rss twall tuser trss bytes sum
  if [ "$level" = store ]; then opt="--store"; else opt="--level $level"; fi
  rm -f "$SCALE_OUT"
  /usr/bin/time -f "%e %U %M" -o "$WORK/time.txt" "$tool" build --stub none $opt -o "$SCALE_OUT" "$product" \
    >/dev/null 2>"$WORK/build.err" || { echo "bench: $tool build $opt $product failed:" >&2; tail -3 "$WORK/build.err" >&2; echo "- - - - - - -"; return; }
  read -r wall user rss < "$WORK/time.txt"
  bytes=$(stat -c %s "$SCALE_OUT")
  sum=$(sha256sum < "$SCALE_OUT" | cut -c1-16)
  /usr/bin/time -f "%e %U %M" -o "$WORK/time.txt" "$tool" test "$SCALE_OUT" >/dev/null 2>&1 || true
  read -r twall tuser trss < "$WORK/time.txt"
  echo "$wall $user $((rss / 1024)) $bytes $sum $twall $((trss / 1024))"
}
mib() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
SCALE_ROWS=""
scale_row() {   # label product level [no-before]
  local label=$1 product=$2 level=$3 files bytes a b same
  files=$(find "$product" -type f | wc -l)
  bytes=$(du -sb "$product" | cut -f1)
  a=$(scale_run "$MKSETUP" "$product" "$level")
  b="- - - - - - -"
  [ -z "$BEFORE" ] || [ -n "${4:-}" ] || b=$(scale_run "$BEFORE" "$product" "$level")
  set -- $a
  local aw=$1 au=$2 ar=$3 ab=$4 as=$5 atw=$6 atr=$7
  set -- $b
  local bw=$1 bu=$2 br=$3 bb=$4 bs=$5 btw=$6 btr=$7
  same="-"
  [ "$bs" = "-" ] || { [ "$as" = "$bs" ] && same=yes || same=NO; }
  SCALE_ROWS="$SCALE_ROWS| $label | $files | $(mib "$bytes") | $level | $ab | $bw / $bu | $aw / $au | $br | $ar | $same | $btw / $btr | $atw / $atr |
"
  echo "scaling $label level $level: after ${aw}s wall ${au}s user ${ar} MiB; before ${bw}s ${bu}s ${br} MiB; same bytes: $same" >&2
}
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
for copies in 1 4 16; do
  scale_row "corpus x$copies" "$SCALE/corpus-x$copies" 2
done
scale_row "corpus x1" "$SCALE/corpus-x1" 3
scale_row "corpus x4" "$SCALE/corpus-x4" 3
scale_row "random" "$SCALE/random" 2
scale_row "random" "$SCALE/random" 3
# The earlier mksetup on 1 GiB only where it is quick: its memory is the point.
for level in $GIB_LEVELS; do
  case " 1 store " in *" $level "*) skip="" ;; *) skip=no-before ;; esac
  scale_row "1 GiB, one file" "$SCALE/gib-one" "$level" $skip
  scale_row "1 GiB, 10,000 files" "$SCALE/gib-10000" "$level" $skip
done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$SCALE"

CODEC=$("$BENCH" "$LIST" $LEVELS)
echo "$CODEC" >&2

# The notes and the stub's size section are written by hand (the stub is measured by the build): keep them.
STUB_SECTION=$(sed -n '/^## Notes/,$p' bench/RESULTS.md 2>/dev/null || true)
[ -n "$STUB_SECTION" ] || STUB_SECTION=$(sed -n '/^## Setup stub size/,$p' bench/RESULTS.md 2>/dev/null || true)
{
  echo "# Benchmark results"
  echo
  echo "Made by \`make bench\` (scripts/bench.sh) on $(date -u +%Y-%m-%d)."
  echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), shared with other"
  echo "jobs while it ran, so times vary from run to run (user time is the steadier figure)."
  echo
  echo "Corpus: $FILES files of bench/corpus.txt (DLLs and headers of the Wine and mingw-w64 packages), $INPUT bytes."
  [ "$missing" -eq 0 ] || echo "($missing listed files were missing on this machine.)"
  echo
  echo "## Against gzip -9, zlib and libdeflate"
  echo
  echo "Processor time of \`mksetup build\` (reading, compressing, verifying) against \`gzip -9\` of the tar, and"
  echo "decoding speed in memory (bench/bench_codec, below) against zlib inflate and libdeflate, all of this run:"
  echo
  echo '```'
  printf "%s" "$COMPRESS_LINES"
  echo "$CODEC" | grep '^decode MB/s'
  echo '```'
  echo
  echo "## Threads"
  echo
  echo "\`mksetup build --stub none\` of the corpus on two threads against one (wall time of whole processes,"
  echo "reading and verifying included); the archive must be the same for every number of threads:"
  echo
  echo '```'
  printf "%s" "$THREAD_LINES"
  echo '```'
  echo
  echo "## Sizes and speed"
  echo
  echo "| Method | Bytes | % of input | vs gzip -9 | Wall s | User s | MB/s (user) | Peak MiB |"
  echo "|---|---|---|---|---|---|---|---|"
  printf "%s" "$ROWS"
  echo
  echo "gzip, bzip2 and xz compress one tar of the folder. NSIS sizes are whole installers (their stub"
  echo "included); ours are the bare archive (\`--stub none\`). mksetup build times include reading the"
  echo "files and checking the result through the setup's own reader and decoder."
  echo
  echo "\`mksetup test\` of the level $BUILD_LEVEL archive: ${TEST_WALL} s wall, ${TEST_USER} s user, peak $((TEST_RSS / 1024)) MiB."
  echo
  echo "## Scaling"
  echo
  echo "mksetup build (bare archive, \`--stub none\`) and mksetup test of its result, as the product grows: the"
  echo "corpus in 1, 4 and 16 copies, 64 MiB of random bytes in 8 files, and 1 GiB of corpus bytes in one file"
  echo "and in 10,000 files. Times in seconds (wall / user), peak resident memory in MiB (\`/usr/bin/time -f %M\`)."
  if [ -n "$BEFORE" ]; then
    echo "Before: $BEFORE_LABEL, run right before each run of this checkout; \"same bytes\": both setups have the"
    echo "same SHA-256."
  fi
  echo "Load average $LOAD_BEFORE before these runs, $LOAD_AFTER after."
  echo
  echo "| Product | Files | MiB | Level | Setup bytes | Build before | Build after | Peak before | Peak after | Same bytes | Test before | Test after (s / MiB) |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  printf "%s" "$SCALE_ROWS"
  echo
  echo "## In-process codec (bench/bench_codec)"
  echo
  echo '```'
  echo "$CODEC"
  echo '```'
  echo
  echo "Compression time there is build_archive alone; decoding runs the setup's extraction driver with the"
  echo "CRC-32 check, from memory and into nothing but the checksum. zlib and libdeflate inflate a gzip -9 stream of the same bytes"
  echo "into memory, with their CRC-32 check."
  echo
  echo "Command: \`make bench\` (or \`scripts/bench.sh [LEVEL...]\` with ORDAVIN_BUILD set)."
  if [ -n "$STUB_SECTION" ]; then
    echo
    echo "$STUB_SECTION"
  fi
} > bench/RESULTS.md
echo "bench: written bench/RESULTS.md" >&2
