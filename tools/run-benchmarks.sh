#!/usr/bin/env bash
# Runs every benchmark program of a Release build tree, repeats the ratio lines at the end and
# writes them as the table of the tree's runtime (embedded or real) in verification/bench/README.md.
# Fails (status 1) when a program fails, when a benchmark reports an error, or when a ratio or a
# figure could not be computed ("n/a": one of its runs is missing); a goal that is not met is
# reported by its line and its row and does not fail the run, as the figures move with the
# machine's load. A failed run leaves the table as it was: the table is always one whole run.
# QZ_BENCH_TABLE names another file to write the table into; set but empty, none is written.
set -euo pipefail
tree=${1:-build-release}
min_time=${QZ_BENCH_MIN_TIME:-0.2}
root=$(cd "$(dirname "$0")/.." && pwd)
table_file=${QZ_BENCH_TABLE-$root/verification/bench/README.md}
summary=$(mktemp)
output=$(mktemp)
trap 'rm -f "$summary" "$output" "$output.table"' EXIT

# The run's circumstances, taken before it loads the machine itself.
run_date=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1 /proc/loadavg)
if grep -qx 'USE_SYSTEM_CPPMICROSERVICES:BOOL=ON' "$tree/CMakeCache.txt" 2>/dev/null; then
  runtime=real
else
  runtime=embedded
fi
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
# The table's own file is left out: the previous run's table may not be committed yet.
if [ "$commit" != unknown ] &&
  ! git -C "$root" diff --quiet HEAD -- . ":(exclude)verification/bench/README.md"; then
  commit="$commit with uncommitted changes"
fi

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

if [ -z "$table_file" ]; then
  exit $status
fi
if [ $status -ne 0 ]; then
  echo "the table in $table_file is left as it was: this run failed" >&2
  exit $status
fi
begin="<!-- bench table $runtime: begin -->"
end="<!-- bench table $runtime: end -->"
if ! grep -qxF "$begin" "$table_file" || ! grep -qxF "$end" "$table_file"; then
  echo "$table_file has no lines \"$begin\" and \"$end\" to write the table between" >&2
  exit 1
fi
machine="$(nproc) cores, load $load_before at the start, $(cut -d' ' -f1 /proc/loadavg) at the end"
# Everything outside the markers is kept; between them, the rows of this run's ratio lines
# ("ratio NAME = VALUE (goal OP GOAL)"; a NAME may hold spaces).
awk -v begin="$begin" -v end="$end" -v summary="$summary" \
  -v header="Run of $run_date on the $runtime framework, commit $commit, $machine." '
  function met(value, op, goal) {
    if (op == "<=") return value <= goal
    if (op == ">=") return value >= goal
    if (op == "<") return value < goal
    if (op == ">") return value > goal
    return 0
  }
  $0 == begin {
    print
    print ""
    print header
    print ""
    print "| Ratio | Value | Goal | |"
    print "|---|---|---|---|"
    while ((getline line < summary) > 0) {
      if (match(line, /^ratio .* = [^ ]+ \(goal [<>]=? [^ )]+\)$/) == 0) continue
      sub(/^ratio /, "", line)
      at = match(line, / = [^ ]+ \(goal [<>]=? [^ )]+\)$/)
      name = substr(line, 1, at - 1)
      split(substr(line, at + 3), f, " ")
      op = f[3]
      goal = f[4]
      sub(/\)$/, "", goal)
      printf "| `%s` | %s | %s %s | %s |\n", name, f[1], op, goal,
        met(f[1] + 0, op, goal + 0) ? "met" : "**missed**"
    }
    print ""
    skipping = 1
    next
  }
  $0 == end { skipping = 0 }
  !skipping { print }
' "$table_file" >"$output.table"
cat "$output.table" >"$table_file"
echo "== the table of this run is in $table_file"
exit $status
