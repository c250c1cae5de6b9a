#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing.
# Not root: prints the apt-get line to run and stops with status 1.
set -euo pipefail

# libzip-dev: the tests read archives with a standard ZIP reader; clang and libclang-rt-14-dev:
# the fuzz targets (libFuzzer, sanitizers); binutils: ld and objcopy embed bundle resources.
packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpoco-dev libboost-log-dev
  zlib1g-dev libzip-dev libcli11-dev
  clang clang-format clang-tidy libclang-rt-14-dev
  binutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing build dependencies. Run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The package lists may be absent on a fresh machine; refresh them once.
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
