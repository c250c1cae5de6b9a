#!/usr/bin/env bash
# Runs every fuzz target built in a tree for a bounded time, each on a copy of its committed seed
# corpus (so the committed one never changes by itself) plus any seeds the build generated, with
# its dictionary from fuzz/dict/ if it has one, and its longest input from fuzz/<target>.max_len
# (a file holding just the number) if it has one: without it libFuzzer takes the longest seed.
#   fuzz/run-fuzzers.sh <build-dir> <seconds-per-target> [extra libFuzzer flags...]
# Crash inputs land in <build-dir>/fuzz/artifacts/; the run fails on the first target that
# finds one. Prints one line per target with its executions.
set -euo pipefail
build=${1:?build dir}
seconds=${2:?seconds per target}
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
bin="$build/fuzz"
work="$bin/work"
artifacts="$bin/artifacts"
mkdir -p "$work" "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
found=0
for target in "$bin"/fuzz_*; do
  [[ -x $target && -f $target ]] || continue
  name=$(basename "$target")
  corpus="$work/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [[ -d $here/corpus/$name ]]; then
    cp "$here/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  if [[ -d $bin/seeds/$name ]]; then
    cp "$bin/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  log="$work/$name.log"
  dict=()
  if [[ -f $here/dict/$name.dict ]]; then
    dict=(-dict="$here/dict/$name.dict")
  fi
  max_len=()
  if [[ -f $here/$name.max_len ]]; then
    limit=$(tr -d '[:space:]' <"$here/$name.max_len")
    if [[ ! $limit =~ ^[0-9]+$ ]]; then
      echo "$here/$name.max_len: expected a number of bytes, found '$limit'" >&2
      exit 2
    fi
    max_len=(-max_len="$limit")
  fi
  found=$((found + 1))
  if "$target" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "${dict[@]}" "${max_len[@]}" "$@" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "$name: ok, ${execs:-?} executions in ${seconds}s"
  else
    echo "$name: FAILED, see $log and $artifacts" >&2
    tail -40 "$log" >&2
    status=1
  fi
done
if [[ $found -eq 0 ]]; then
  echo "no fuzz targets in $bin" >&2
  exit 1
fi
exit $status
