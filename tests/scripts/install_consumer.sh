#!/usr/bin/env bash
# Installs the built tree into a temporary prefix and builds a tiny consumer with
# find_package(hotlaunch CONFIG), then runs it.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/hotlaunch/platform/engine/World.h"
test -f "$work/prefix/lib/cmake/hotlaunch/hotlaunchConfig.cmake"

flags=""
if grep -q '^HOTLAUNCH_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  flags="-fsanitize=address,undefined"
fi
cmake -S "$source/tests/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer/consumer"
