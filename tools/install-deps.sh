#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need, and only those that are missing:
#   tools/install-deps.sh PURPOSE...   (default: build)
# Purposes:
#   build    the libraries, the bundles and the host (make demo)
#   test     the test suite on top of build (make test, make test-real)
#   bench    the Google Benchmark programs (make bench)
#   format   clang-format (make format, make format-check)
#   tidy     clang-tidy (make tidy)
#   clang    the suite built with clang (make test-clang)
#   fuzz     the libFuzzer targets: clang and its runtime (make fuzz)
#   package  the Debian package (make package)
# Not root: prints the apt-get line to run and stops with status 1.
set -euo pipefail

# binutils: ld and objcopy embed bundle resources.
build=(build-essential cmake pkg-config libpoco-dev libboost-log-dev zlib1g-dev libcli11-dev
  binutils)
# libzip-dev: the tests read archives with a standard ZIP reader.
test=(libgtest-dev libgmock-dev libzip-dev)
bench=(libbenchmark-dev)
format=(clang-format)
tidy=(clang-tidy)
clang=(clang)
# libclang-rt-14-dev: libFuzzer and the sanitizers' runtime for clang.
fuzz=(clang libclang-rt-14-dev)
# dpkg-dev: dpkg-shlibdeps, with which CPack finds the package's run-time dependencies.
package=(dpkg-dev)

purposes=("$@")
if [ ${#purposes[@]} -eq 0 ]; then
  purposes=(build)
fi
packages=()
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    build) packages+=("${build[@]}") ;;
    test) packages+=("${build[@]}" "${test[@]}") ;;
    bench) packages+=("${build[@]}" "${bench[@]}") ;;
    format) packages+=("${format[@]}") ;;
    tidy) packages+=("${tidy[@]}") ;;
    clang) packages+=("${clang[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    package) packages+=("${package[@]}") ;;
    *)
      echo "install-deps.sh: unknown purpose $purpose (build, test, bench, format, tidy, clang, fuzz, package)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    case " ${missing[*]} " in
      *" $p "*) ;;
      *) missing+=("$p") ;;
    esac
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
