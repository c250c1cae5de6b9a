#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the bundle's folders, through the compile database
# of a configured build tree (default: build). Exits non-zero on any finding.
#   tools/run-clang-tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-4}
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "run-clang-tidy: no $build/compile_commands.json; configure the tree first" >&2
  exit 2
fi
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [[ -z "$runner" ]]; then
  echo "run-clang-tidy: run-clang-tidy not found (Debian package clang-tidy)" >&2
  exit 2
fi
# The bundle and what it is built from, tests included; generated sources are left out.
folders='connector/json/activator/|connector_contracts/|diagnostics/|service_watcher/'
# g++'s own warning flags in the database mean nothing to clang's front end.
"$runner" -quiet -j "$jobs" -p "$build" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-ignored-optimization-argument \
  "^$PWD/($folders).*\\.cpp\$"
