#!/usr/bin/env bash
# A launch after a local writer damaged the sandbox still enters the game in one run: symbolic links
# planted in place of the lock file, a temporary file and the launch-event log, and a damaged cached
# game-logic module (when the update brought it; the demo's comes built in) and art file. The links
# are removed, their targets untouched; a damaged cached module is fetched again before its
# signature check.
set -euo pipefail
build=$1
host="$build/bin/hotlaunch"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "sandbox_repair: $*" >&2; exit 1; }

"$host" demo --headless --fast --max-seconds 120 >"$out/first" 2>"$out/first.log" </dev/null || fail "first run exited $?"
sandbox="$build/demo-run/sandbox"
cache="$sandbox/hotlaunch/DefaultPackage"
test -f "$cache/active.version" || fail "no active version after the first run"

# The local writer: links to a file outside, and two cached files changed in place.
echo "not the sandbox's" >"$out/victim"
for name in "$sandbox/hotlaunch/cache.lock" "$cache/active.version.tmp" "$sandbox/launch-events.log"; do
  rm -f "$name"
  ln -s "$out/victim" "$name"
done
version=$(tr -d '\n' <"$cache/active.version")
manifest="$cache/manifests/DefaultPackage_$version.manifest"
# Changes one byte of a cached file; false when the file is not in the cache (served built in).
damage() {
  local file
  file=$(find "$cache/files" -name "$1" -type f | head -1)
  [ -n "$file" ] || return 1
  printf 'X' | dd of="$file" bs=1 seek=100 conv=notrunc status=none
}
hotfix=$(grep -P '^Hotfix\.dll\t' "$manifest" | cut -f2)
art=$(grep -P '^art/logo\.bin\t' "$manifest" | cut -f2)
files_start=$(grep -n '^files ' "$manifest" | cut -d: -f1)
name_of() { sed -n "$((files_start + 1 + $1))p" "$manifest" | cut -f1; }
module_cached=yes
damage "$(name_of "$hotfix")" || module_cached=no
damage "$(name_of "$art")" || fail "the art file is not cached"

"$host" demo --headless --fast --keep-sandbox --max-seconds 120 >"$out/second" 2>"$out/second.log" </dev/null \
  || fail "second run exited $?"
grep -q '\[GameEntry\] Hello from hotlaunch demo' "$out/second.log" || fail "the game logic was not entered"
if [ "$module_cached" = yes ]; then
  grep -q 'the cached file of asset Hotfix.dll does not match' "$out/second.log" || fail "the damaged module was not dropped"
fi
test "$(cat "$out/victim")" = "not the sandbox's" || fail "a link was written through"
# The lock and the event log are opened by every launch; the temporary file only when a new
# version is activated, so that link may stay, unfollowed.
for name in "$sandbox/hotlaunch/cache.lock" "$sandbox/launch-events.log"; do
  [ ! -L "$name" ] || fail "$name is still a link"
done
grep -q 'removed a symbolic link planted at' "$out/second.log" || fail "no planted link was logged"
