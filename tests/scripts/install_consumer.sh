#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, runs the installed tools from there (no library
# path set: they find libhotlaunch by themselves), and builds a tiny consumer with
# find_package(hotlaunch CONFIG), then runs it.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/hotlaunch/platform/engine/World.h"
test -f "$work/prefix/lib/cmake/hotlaunch/hotlaunchConfig.cmake"

# A cross build's tools and consumer are built with its toolchain and run under its emulator.
cross=()
emulator=()
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -n "$toolchain" ]; then
  cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  printf 'include("%s")\nlist(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " words)\nmessage("${words}")\n' "$toolchain" \
    >"$work/emulator.cmake"
  read -ra emulator <<<"$(cmake -P "$work/emulator.cmake" 2>&1)"
fi

# The installed host and image maker run as they are.
prefix="$work/prefix"
test "$(env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/bin/hotlaunch" --version)" = "hotlaunch $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
mkdir -p "$work/assets"
printf 'hello' >"$work/assets/hello.txt"
printf '{"assembly": "mscorlib", "entries": ["System.Object"]}' >"$work/image.json"
env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/bin/hotlaunch_aot_image" "$work/image.json" "$work/assets/mscorlib.dll"
test -s "$work/assets/mscorlib.dll"
env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/bin/hotlaunch" pack --package P --version 1 --input "$work/assets" \
  --output "$work/packed" >"$work/pack.out" 2>/dev/null
grep -q '^packed P 1 (sequence [0-9]*, scope none): 2 assets, 2 files' "$work/pack.out"
test -f "$work/packed/P.version"

flags=""
if grep -q '^HOTLAUNCH_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  flags="-fsanitize=address,undefined"
fi
cmake -S "$source/tests/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" "${cross[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "${emulator[@]}" "$work/consumer/consumer"
