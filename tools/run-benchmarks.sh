#!/usr/bin/env bash
# Runs every benchmark program of a Release build tree and repeats the ratio lines at the end.
# Fails (status 1) when a program fails, when a benchmark reports an error, or when a ratio or a
# figure could not be computed ("n/a": one of its runs is missing); a goal that is not met is
# reported by its line and does not fail the run, as the figures move with the machine's load.
set -euo pipefail
tree=${1:-build-release}
min_time=${QZ_BENCH_MIN_TIME:-0.2}
summary=$(mktemp)
output=$(mktemp)
trap 'rm -f "$summary" "$output"' EXIT
status=0
programs=0
for prog in "$tree"/bench/bench_*; do
  # Programs only: the tree also holds folders named bench_* (generated bundle sources).
  [ -f "$prog" ] && [ -x "$prog" ] || continue
  programs=$((programs + 1))
  name=$(basename "$prog")
  echo "== $name"
  if ! "$prog" --benchmark_min_time="$min_time" | tee "$output"; then
    echo "$name failed" >&2
    status=1
  fi
  grep -E '^(ratio |figure )' "$output" >>"$summary" || true
  # Google Benchmark goes on after a benchmark's SkipWithError and exits with 0.
  if grep -q 'ERROR OCCURRED' "$output"; then
    echo "$name: a benchmark reported an error (ERROR OCCURRED above)" >&2
    status=1
  fi
done
if [ "$programs" -eq 0 ]; then
  echo "no benchmark programs under $tree/bench" >&2
  exit 1
fi
echo
echo "== ratios and figures"
cat "$summary"
if grep -E '^(ratio|figure) .* = n/a' "$summary" >&2; then
  echo "the lines above could not be computed: a benchmark they need did not run" >&2
  status=1
fi
exit $status
