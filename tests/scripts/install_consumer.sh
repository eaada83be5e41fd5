#!/usr/bin/env bash
# Installs the built tree into a temporary prefix and uses it as a studio would, with nothing of
# the source or build tree on any path:
#   the installed tools run from there (no library path set: they find libhotlaunch by themselves);
#   the installed headers are the public ones only, each of which compiles on its own beside
#   `using json = nlohmann::json;`;
#   a small program and a game-logic module build with find_package(hotlaunch CONFIG), the program
#   runs, and the installed host enters the module's game logic from a signed built-in package.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/hotlaunch/platform/engine/World.h" || fail "no include/hotlaunch/platform/engine/World.h installed"
test -f "$prefix/lib/cmake/hotlaunch/hotlaunchConfig.cmake" || fail "no CMake package installed"
# The library's insides stay inside it.
for internal in package/layout/CrashPoint.h package/layout/NameIndex.h package/layout/Kernels.h hotload/ElfCheck.h \
  hotload/LuaSafety.h hotload/SealedMemoryFile.h hotload/Runtime.h; do
  internal=platform/$internal
  [ ! -e "$prefix/include/hotlaunch/$internal" ] || fail "the internal header $internal is installed"
done
# Every installed header sits at the path it has in the source tree, so includes read the same
# in the library, in a game and in the installed tree.
while IFS= read -r header; do
  [ -f "$source/hotlaunch/$header" ] || fail "the installed header hotlaunch/$header is not hotlaunch/$header of the source tree"
done < <(cd "$prefix/include/hotlaunch" && find . -name '*.h' | sed 's|^\./||')
! grep -rl 'fmt/\|HOTLAUNCH_CRASH_POINTS' "$prefix/include" "$prefix/lib/cmake/hotlaunch" \
  || fail "fmt or the crash points show through the installed headers or package"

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
installed_host=("${emulator[@]}" "$prefix/bin/hotlaunch")
test "$(env -u LD_LIBRARY_PATH "${installed_host[@]}" --version)" = "hotlaunch $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
mkdir -p "$work/assets"
printf 'hello' >"$work/assets/hello.txt"
printf '{"assembly": "mscorlib", "entries": ["System.Object"]}' >"$work/image.json"
env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/bin/hotlaunch_aot_image" "$work/image.json" "$work/assets/mscorlib.dll"
test -s "$work/assets/mscorlib.dll"
env -u LD_LIBRARY_PATH "${installed_host[@]}" pack --package P --version 1 --input "$work/assets" \
  --output "$work/packed" --no-module >"$work/pack.out" 2>/dev/null
grep -q '^packed P 1 (sequence [0-9]*, scope none): 2 assets, 2 files' "$work/pack.out"
test -f "$work/packed/P.version"

# The studio guide's game-logic snippet, exactly as a reader copies it: the first C++ block of its
# section "The game logic".
guide_snippet="$work/GuideSnippet.cpp"
awk '/^## The game logic/ { section = 1; next } /^## / { section = 0 }
     section && !done && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { inside = 0; done = 1; next }
     inside { print }' "$source/docs/studio-guide.md" >"$guide_snippet"
grep -q 'HOTLOAD_MODULE' "$guide_snippet" || fail "no game-logic snippet found in docs/studio-guide.md"
# The installed package says which standard its headers need.
grep -q 'cxx_std_20' "$prefix/lib/cmake/hotlaunch/hotlaunchTargets.cmake" \
  || fail "hotlaunch::hotlaunch does not carry cxx_std_20"

flags=""
if grep -q '^HOTLAUNCH_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  flags="-fsanitize=address,undefined"
fi
cmake -S "$source/tests/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "${cross[@]}" \
  -DHOTLAUNCH_GUIDE_SNIPPET="$guide_snippet" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >"$work/consumer.build" 2>&1 || fail "the consumer does not build: $(tail -n 30 "$work/consumer.build")"
test -f "$work/consumer/guide_snippet.so" || fail "the guide's snippet was not built"
LD_LIBRARY_PATH="$prefix/lib" "${emulator[@]}" "$work/consumer/consumer"

# The installed host runs the consumer's game logic from a signed built-in package.
printf '#!/bin/sh\nexec %s "$@"\n' "${installed_host[*]}" >"$work/installed-hotlaunch"
chmod +x "$work/installed-hotlaunch"
host="$work/installed-hotlaunch"
start_launch_servers
stage "$work/game" "$work/consumer/Hotfix.dll"
make_project "$work/ConsumerGame" offline "$work/game" "$meta_port" "$content_port"
run_project "$work/ConsumerGame" offline
[ "$status" -eq 0 ] || fail "the installed host ended with $status: $(tail -n 20 "$work/ConsumerGame.log")"
grep -q 'consumer game: {"entered":true,"game":"consumer"}' "$work/ConsumerGame.log" \
  || fail "the consumer's game logic was not entered: $(tail -n 20 "$work/ConsumerGame.log")"
grep -q 'consumer game: reported healthy' "$work/ConsumerGame.log" || fail "the consumer's game logic did not finish"
echo "installed: $(find "$prefix/include/hotlaunch" -name '*.h' | wc -l) public headers compiled alone; the installed host entered the consumer's game logic"
