#!/bin/bash
# Prints why the tests of a ctest run were skipped, read from its LastTest.log: one line for each reason
# (what the tests miss), with how many tests it skipped and the first of them.
# A test gives its reason as googletest's GTEST_SKIP() message, or on a line of its own starting "skipped: ".
set -u
log=${1:?usage: skipped-tests.sh LastTest.log}
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; after_skip = 0; next }
  after_skip { if (reason == "" && $0 !~ /^\[  SKIPPED/) reason = $0; after_skip = 0 }
  / Skipped$/ && reason == "" { after_skip = 1 }
  /^skipped: / { skipped[name] = 1; if (reason == "") reason = substr($0, 10) }
  /^\[  SKIPPED \] / { skipped[name] = 1 }
  /^<end of output>$/ && (name in skipped) && !(name in done) {
    done[name] = 1
    if (reason == "") reason = "(no reason given)"
    if (!(reason in count)) { order[++reasons] = reason; first[reason] = name }
    count[reason]++
  }
  END {
    for (i = 1; i <= reasons; i++) {
      r = order[i]
      more = (count[r] > 1) ? " and " (count[r] - 1) " more" : ""
      plural = (count[r] > 1) ? "s" : ""
      printf "SKIPPED %d test%s (%s%s): %s\n", count[r], plural, first[r], more, r
    }
  }
' "$log"
