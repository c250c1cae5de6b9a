#!/usr/bin/env bash
# Builds and tests the project with -DUSE_SYSTEM_CPPMICROSERVICES=ON against a package staged
# from an in-tree build (public headers and libraries only), the way it builds against an
# installed CppMicroServices 3.
#   tools/check-system-framework.sh [framework build tree] [work dir]
set -euo pipefail
cd "$(dirname "$0")/.."
from=${1:-build}
work=${2:-build-system}
jobs=$(nproc)
prefix=$work/prefix

for lib in CppMicroServices usServiceComponent DeclarativeServices; do
  [ -e "$from/lib/lib$lib.so" ] || { echo "$from/lib/lib$lib.so missing: build $from first" >&2; exit 1; }
done

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib/cmake/CppMicroServices"
cp -r microservices/include/cppmicroservices "$prefix/include/"
cp -r microservices/servicecomponent/include/cppmicroservices/. "$prefix/include/cppmicroservices/"
cp -a "$from"/lib/libCppMicroServices.so* "$from/lib/libusServiceComponent.so" \
  "$from/lib/libDeclarativeServices.so" "$prefix/lib/"
cp tools/system-framework/CppMicroServices*.cmake "$prefix/lib/cmake/CppMicroServices/"
prefix=$(realpath "$prefix")

cmake -S . -B "$work/build" -DUSE_SYSTEM_CPPMICROSERVICES=ON \
  -DCMAKE_PREFIX_PATH="$prefix" -DQZ_WERROR=ON
cmake --build "$work/build" -j "$jobs"
ctest --test-dir "$work/build" --output-on-failure -j "$jobs"
