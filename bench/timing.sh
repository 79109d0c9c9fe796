# Sourced by the benchmarks that time the setup under Wine on a generated product: the options
# `--runs N --files FILES --mb TOTAL_MB` (bench_options sets runs, files and mb, and leaves the rest in
# `rest`), the product (bench_product sets `product`, making it once with bench/make_install_product.py),
# and the medians of wall times (timed OUT COMMAND..., median OUT).
bench_options() {
  rest=()
  while [ $# -gt 0 ]; do
    case $1 in
      --runs) runs=$2; shift 2 ;;
      --files) files=$2; shift 2 ;;
      --mb) mb=$2; shift 2 ;;
      *) rest+=("$1"); shift ;;
    esac
  done
}
bench_product() {
  product="$ORDAVIN_BUILD/bench-product-$files-$mb"
  if [ ! -d "$product" ]; then
    echo "bench: making the product ($files files, $mb MB) in $product" >&2
    python3 "$here/bench/make_install_product.py" "$product.tmp" "$files" "$mb"
    mv "$product.tmp" "$product"
  fi
}
seconds() { date +%s.%N; }
timed() {   # OUT EXPECTED COMMAND...: the wall time of COMMAND in seconds, appended to the file OUT
  local out=$1 expected=$2 start end status
  shift 2
  start=$(seconds)
  "$@" >/dev/null 2>&1 && status=0 || status=$?
  end=$(seconds)
  [ "$status" = "$expected" ] || echo "bench: $* ended with $status" >&2
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' >>"$out"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
