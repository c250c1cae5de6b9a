#!/usr/bin/env bash
# Runs every benchmark program of a Release build tree and repeats the ratio lines at the end.
set -euo pipefail
tree=${1:-build-release}
min_time=${QZ_BENCH_MIN_TIME:-0.2}
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
status=0
for prog in "$tree"/bench/bench_*; do
  # Programs only: the tree also holds folders named bench_* (generated bundle sources).
  [ -f "$prog" ] && [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  if ! "$prog" --benchmark_min_time="$min_time" | tee >(grep -E '^(ratio |figure )' >>"$summary"); then
    echo "$(basename "$prog") failed" >&2
    status=1
  fi
done
sleep 0.2
echo
echo "== ratios and figures"
cat "$summary"
exit $status
