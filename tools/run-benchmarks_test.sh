#!/usr/bin/env bash
# tools/run-benchmarks.sh run over build trees of stand-in programs that print what the real
# benchmark programs print: the table it writes, what it keeps, and the runs it must fail.
# shellcheck disable=SC2016 # the rows hold literal backticks
set -euo pipefail
runner="$(cd "$(dirname "$0")" && pwd)/run-benchmarks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# A file with both runtimes' tables between their markers and text around them.
write_table_file() {
  cat >"$work/README.md" <<'EOF'
# Benchmarks
Text before the tables.
<!-- bench table embedded: begin -->
| old embedded row |
<!-- bench table embedded: end -->
Text between the tables.
<!-- bench table real: begin -->
| old real row |
<!-- bench table real: end -->
Text after the tables.
EOF
}

# make_tree RUNTIME PROGRAM_BODY...: a build tree whose bench/ holds one program per body.
make_tree() {
  local runtime=$1
  shift
  rm -rf "$work/tree"
  mkdir -p "$work/tree/bench/bench_generated_sources"
  if [ "$runtime" = real ]; then
    echo 'USE_SYSTEM_CPPMICROSERVICES:BOOL=ON' >"$work/tree/CMakeCache.txt"
  else
    echo 'USE_SYSTEM_CPPMICROSERVICES:BOOL=OFF' >"$work/tree/CMakeCache.txt"
  fi
  local i=0 body
  for body in "$@"; do
    i=$((i + 1))
    printf '#!/usr/bin/env bash\n%s\n' "$body" >"$work/tree/bench/bench_$i"
    chmod +x "$work/tree/bench/bench_$i"
  done
}

run() {
  status=0
  QZ_BENCH_TABLE="$work/README.md" "$runner" "$work/tree" >"$work/out" 2>&1 || status=$?
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "status $status, expected $1; output:$(printf '\n%s' "$(cat "$work/out")")"
}

expect_line() {
  grep -qxF -- "$1" "$work/README.md" || fail "no line '$1' in the table file:$(printf '\n%s' "$(cat "$work/README.md")")"
}

expect_no_line() {
  ! grep -qF -- "$1" "$work/README.md" || fail "the table file still holds '$1'"
}

expect_unchanged() {
  write_table_file_copy=$(cat "$work/README.md")
  write_table_file
  [ "$write_table_file_copy" = "$(cat "$work/README.md")" ] || fail "the table file was changed"
}

met='echo "ratio a/b = 1.020 (goal <= 1.15)"; echo "figure a_ms = 3.5"'
missed_with_spaces='echo "ratio unregister_100000/unregister_25000 per service = 2.500 (goal <= 2)"'
above='echo "ratio parallel/1_thread = 0.750 (goal >= 0.8)"'
missing='echo "ratio first_use/activation = n/a (goal <= 1.1)"'

case_name="a whole embedded run: one row per ratio, met or missed, the rest of the file kept"
write_table_file
make_tree embedded "$met" "$missed_with_spaces; $above"
run
expect_status 0
expect_line '| `a/b` | 1.020 | <= 1.15 | met |'
expect_line '| `unregister_100000/unregister_25000 per service` | 2.500 | <= 2 | **missed** |'
expect_line '| `parallel/1_thread` | 0.750 | >= 0.8 | **missed** |'
expect_no_line 'old embedded row'
expect_no_line 'figure'
for kept in '# Benchmarks' 'Text before the tables.' 'Text between the tables.' '| old real row |' \
  'Text after the tables.' '<!-- bench table embedded: begin -->' '<!-- bench table embedded: end -->'; do
  expect_line "$kept"
done
grep -qE '^Run of [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC on the embedded framework, commit [^,]+, [0-9]+ cores, load [0-9.]+ at the start, [0-9.]+ at the end\.$' \
  "$work/README.md" || fail "no line naming the run's date, runtime, commit and machine"
grep -qF 'ratio a/b = 1.020 (goal <= 1.15)' "$work/out" || fail "the ratio lines are not repeated"

case_name="a second run replaces the table instead of adding to it"
make_tree embedded 'echo "ratio a/b = 0.900 (goal <= 1.15)"'
run
expect_status 0
expect_line '| `a/b` | 0.900 | <= 1.15 | met |'
expect_no_line '1.020'
expect_no_line 'per service'
[ "$(grep -c '^| Ratio |' "$work/README.md")" -eq 1 ] || fail "more than one table header"

case_name="a real-framework tree writes the real table only"
write_table_file
make_tree real "$above"
run
expect_status 0
expect_line '| `parallel/1_thread` | 0.750 | >= 0.8 | **missed** |'
expect_line '| old embedded row |'
expect_no_line 'old real row'
grep -q 'on the real framework' "$work/README.md" || fail "the run is not named real"

# Runs that must fail, each leaving the table as it was.
failing_cases=(
  "a ratio that could not be computed|$met|$missing"
  "a program that fails|$met|echo 'ratio c/d = 1.000 (goal <= 2)'; exit 3"
  "a benchmark that reports an error|$met|echo 'BM_x ERROR OCCURRED: no bundle'"
)
for entry in "${failing_cases[@]}"; do
  IFS='|' read -r case_name first second <<<"$entry"
  write_table_file
  make_tree embedded "$first" "$second"
  run
  expect_status 1
  expect_unchanged
done

case_name="a table file without the runtime's markers"
printf '# Benchmarks\nno markers\n' >"$work/README.md"
make_tree embedded "$met"
run
expect_status 1
grep -q 'to write the table between' "$work/out" || fail "the missing markers are not named"

case_name="a tree without programs"
write_table_file
make_tree embedded
run
expect_status 1
expect_unchanged

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "all cases passed"
