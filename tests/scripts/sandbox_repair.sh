#!/usr/bin/env bash
# A launch after a local writer damaged the sandbox still enters the game in one run, and repairs
# what was damaged. The first launch downloads the whole package (the game-logic module, its
# signature and images, and the title art) into the sandbox's cache. Then a local writer changes
# one byte of the cached module and of the cached art, and plants symbolic links to files outside
# the sandbox at the lock file, the launch-event log, the temporary active-version file, the
# partial download of the module and an entry of the cache's files folder; the server meanwhile
# offers the next version. The second launch drops the damaged module before its signature check
# and the damaged art when the game loads it, downloads both again, removes every link without
# writing through it, and enters the game; nothing outside the sandbox changes.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"
start_launch_servers

stage_dir="$work/stage"
stage "$stage_dir" "$logic/Hotfix.dll"
mkdir -p "$stage_dir/art"
head -c $((512 * 1024)) /dev/urandom >"$stage_dir/art/logo.bin"
project="$work/game"
make_project "$project" host "$stage_dir" "$meta_port" "$content_port"
sandbox="$work/sandbox"
cache="$sandbox/hotlaunch/DefaultPackage"

run_project "$project" host --sandbox "$sandbox"
test "$status" -eq 0 || fail "the first launch exited $status: $(tail -n 3 "$project.log")"
grep -q '\[GameEntry\] title art art/logo.bin loaded (524288 bytes)' "$project.log" || fail "the first launch did not load the art"

# The cached file of an asset of the active manifest, by the manifest's tables: the asset's line
# gives its file's index in the files section, whose line starts with the stored name.
manifest="$cache/manifests/DefaultPackage_$(tr -d '\n' <"$cache/active.version").manifest"
cached_file() {
  local index start name
  index=$(awk -F'\t' -v location="$1" '$1 == location { print $2; exit }' "$manifest")
  [ -n "$index" ] || fail "the manifest lists no asset $1"
  start=$(grep -n '^files ' "$manifest" | cut -d: -f1)
  name=$(sed -n "$((start + 1 + index))p" "$manifest" | cut -f1)
  find "$cache/files" -name "$name" -type f | grep . || fail "asset $1 ($name) is not in the cache"
}
module_file=$(cached_file Hotfix.dll)
art_file=$(cached_file art/logo.bin)
sum_of() { sha256sum "$1" | cut -d' ' -f1; }
module_sum=$(sum_of "$module_file")
art_sum=$(sum_of "$art_file")

# The next version on the server: the same module and art, and one new file.
mkdir -p "$stage_dir/text"
cp "$source/demo/content/text/news.txt" "$stage_dir/text/news.txt"
"$host" pack --package DefaultPackage --version 2026.1.3 --input "$stage_dir" \
  --output "$content_root/game/patch/demo/$remote_version/StreamingAssets/hotlaunch/DefaultPackage" \
  --key "$work/keys/publisher.key" >/dev/null

# The local writer. One byte of the module and of the art changes in place (their sizes stay).
printf 'X' | dd of="$module_file" bs=1 seek=1000 conv=notrunc status=none
printf 'X' | dd of="$art_file" bs=1 seek=1000 conv=notrunc status=none
# Links to a file and a folder outside the sandbox, where the sandbox keeps its own files.
outside="$work/outside"
mkdir -p "$outside/folder"
echo "not the sandbox's" >"$outside/victim"
echo "not the sandbox's either" >"$outside/folder/kept"
links=(
  "$sandbox/hotlaunch/cache.lock"
  "$sandbox/launch-events.log"
  "$cache/active.version.tmp"
  "$module_file.part"
  "$cache/files/00/0000000000000000000000000000000000000000000000000000000000000000.bin"
)
for link in "${links[@]}"; do
  mkdir -p "$(dirname "$link")"
  rm -f "$link"
  ln -s "$outside/victim" "$link"
done
ln -s "$outside/folder" "$cache/files/ff"

# Everything outside the sandbox, by name and content, except the logs this script writes.
outside_listing() {
  (cd "$work" && find . \( -path ./sandbox -o -path ./listings \) -prune -o -type f ! -name '*.log' ! -name '*.trace' ! -name '*.serve' -print0 |
    sort -z | xargs -0 sha256sum)
}
mkdir -p "$work/listings"
outside_listing >"$work/listings/before"

run_project "$project" host --sandbox "$sandbox"
test "$status" -eq 0 || fail "the second launch exited $status: $(tail -n 3 "$project.log")"
log="$project.log"
grep -q '\[GameEntry\] Hello from hotlaunch demo' "$log" || fail "the game logic was not entered"
grep -q 'the cached file of asset Hotfix.dll does not match its size and SHA-256; dropped and downloaded again' "$log" \
  || fail "the damaged module was not dropped before its check"
grep -q 'the cached file of asset art/logo.bin is damaged (.*); dropped and downloaded again' "$log" \
  || fail "the damaged art was not dropped when loaded"
grep -q '\[GameEntry\] title art art/logo.bin loaded (524288 bytes)' "$log" || fail "the game did not load its art"
grep -q 'entered the game, package version 2026.1.3' "$log" || fail "the launch did not end in the new version: $(tail -n 1 "$log")"
if grep -q 'does not match its signature\|will not load\|热更新DLL未加载' "$log"; then fail "the module was refused"; fi

# Nothing outside the sandbox changed: no link was written or cleaned through. Every link is gone.
outside_listing >"$work/listings/after"
diff "$work/listings/before" "$work/listings/after" >&2 || fail "files outside the sandbox changed (written or removed through a link)"
remaining=$(find "$sandbox" -type l)
[ -z "$remaining" ] || fail "links are still in the sandbox: $remaining"
# Each link is logged once removed, by its path from the sandbox.
for link in "${links[@]}" "$cache/files/ff"; do
  grep -qF "removed a symbolic link planted at ${link#"$sandbox"/} in the sandbox (to $outside/" "$log" \
    || fail "the link at ${link#"$sandbox"/} was not logged: $(grep 'symbolic link' "$log")"
done

# The module in the cache is whole again; the art was fetched for the load (the next download
# stores it), so what is left of it is never the damaged copy.
[ -f "$module_file" ] && [ ! -L "$module_file" ] || fail "the repaired module is not in the cache"
test "$(sum_of "$module_file")" = "$module_sum" || fail "the cached module is not the published one"
if [ -e "$art_file" ]; then test "$(sum_of "$art_file")" = "$art_sum" || fail "the damaged art is still cached"; fi
