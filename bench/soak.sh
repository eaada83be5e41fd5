#!/usr/bin/env bash
# Kill soak of the package cache: K launches of the demo host on one sandbox, each killed with
# SIGKILL at a random moment after its download started, then one launch without a kill. After every
# launch the cache is audited (every content file matches the SHA-256 of its name, every recorded
# file exists with its recorded size, the active manifest is whole and its sizes match the record,
# no temporary file is left); the last launch must reach the game entry.
#
# After a launch whose download completed, the package cache is audited and then removed, so that
# the next launch is a fresh install on the same sandbox and has a download to interrupt. The kill
# comes a random 0..window ms after the download started (the demo's download takes some tens of
# milliseconds on loopback, so a small window puts most kills inside it).
#
#   bench/soak.sh --build build [--launches 10000] [--window-ms 300] [--seed N]
set -euo pipefail

build=build
launches=200
window_ms=300
seed=$$
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --launches) launches=$2; shift 2 ;;
    --window-ms) window_ms=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "usage: soak.sh --build DIR [--launches K] [--window-ms MS] [--seed N]" >&2; exit 2 ;;
  esac
done
host="$build/bin/hotlaunch"
sandbox="$build/demo-run/sandbox"
cache="$sandbox/hotlaunch/DefaultPackage"
out=$(mktemp -d)
child=
cleanup() {
  if [ -n "$child" ]; then kill -KILL "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  rm -rf "$out"
}
trap cleanup EXIT
RANDOM=$seed

fail() { echo "soak: $*" >&2; exit 1; }

# Prints one line per problem; prints nothing for a sound cache.
audit() {
  local root=$1 file name sha size actual version manifest
  [ -d "$root" ] || return 0
  if [ -d "$root/files" ]; then
    while IFS= read -r -d '' file; do
      name=${file##*/}
      case $name in
        *.part) continue ;;
        *.tmp) echo "temporary file left: $file"; continue ;;
      esac
      sha=$(sha256sum "$file" | cut -c1-64)
      [ "${name:0:64}" = "$sha" ] || echo "content file does not match its name: $file"
    done < <(find "$root/files" -type f -print0)
  fi
  # The record: base file and journal; a last line without its newline (cut by a kill) does not count.
  declare -A recorded=()
  {
    [ -f "$root/cache.record" ] && tail -n +2 "$root/cache.record"
    [ -f "$root/cache.journal" ] && cat "$root/cache.journal"
  } > "$out/record" || true
  while IFS=$'\t' read -r name size; do
    recorded[$name]=$size
  done < "$out/record"
  for name in "${!recorded[@]}"; do
    file="$root/files/${name:0:2}/$name"
    actual=$(stat -c %s "$file" 2>/dev/null || echo missing)
    [ "$actual" = "${recorded[$name]}" ] || echo "recorded file $name is $actual, recorded ${recorded[$name]}"
  done
  [ -f "$root/active.version" ] || return 0
  version=$(tr -d '\n' < "$root/active.version")
  manifest="$root/manifests/DefaultPackage_$version.manifest"
  [ -f "$manifest" ] || { echo "active manifest $version missing"; return 0; }
  [ "$(head -n -1 "$manifest" | sha256sum | cut -c1-64)" = "$(tail -n 1 "$manifest" | cut -d' ' -f2)" ] \
    || echo "active manifest $version is not whole"
  while IFS=$'\t' read -r name size sha _; do
    [ -n "${sha:-}" ] || continue
    if [ -n "${recorded[$name]:-}" ] && [ "${recorded[$name]}" != "$size" ]; then
      echo "cached $name has size ${recorded[$name]}, the manifest says $size"
    fi
  done < "$manifest"
}

rm -rf "$sandbox"
in_download=0 after_download=0 before_download=0 fresh=0 corrupt=0 partial_resumed=0
started=$(date +%s.%N)
for ((i = 1; i <= launches; i++)); do
  "$host" demo --headless --fast --keep-sandbox --max-seconds 30 >/dev/null 2>"$out/log" </dev/null &
  child=$!
  # Wait for the download to start (or for the launch to find nothing to download, or to end).
  for ((t = 0; t < 3000; t++)); do
    if grep -qE 'files that need download|Not found any download files' "$out/log" 2>/dev/null; then break; fi
    kill -0 "$child" 2>/dev/null || break
    sleep 0.005
  done
  delay=$((RANDOM % (window_ms + 1)))
  sleep "$(printf '0.%03d' "$delay")"
  kill -KILL "$child" 2>/dev/null || true
  wait "$child" 2>/dev/null || true
  child=
  if grep -q 'Not found any download files' "$out/log"; then
    after_download=$((after_download + 1))
  elif grep -q 'patch done' "$out/log"; then
    after_download=$((after_download + 1))
  elif grep -q 'files that need download' "$out/log"; then
    in_download=$((in_download + 1))
  else
    before_download=$((before_download + 1))
  fi
  problems=$(audit "$cache")
  if [ -n "$problems" ]; then
    corrupt=$((corrupt + $(printf '%s\n' "$problems" | wc -l)))
    printf 'soak: launch %d left a corrupt cache:\n%s\n' "$i" "$problems" >&2
    cp -r "$cache" "$out/../soak-corrupt-$i" 2>/dev/null || true
  fi
  if grep -qE 'Not found any download files|patch done' "$out/log"; then
    # The download completed: the next launch starts as a fresh install on the same sandbox.
    rm -rf "$cache"
    fresh=$((fresh + 1))
  fi
  [ -n "$(find "$cache/files" -name '*.part' 2>/dev/null | head -1)" ] && partial_resumed=$((partial_resumed + 1))
done

"$host" demo --headless --fast --keep-sandbox --max-seconds 60 >/dev/null 2>"$out/last" </dev/null \
  || fail "the last launch exited $? ($(tail -3 "$out/last"))"
problems=$(audit "$cache")
[ -z "$problems" ] || { corrupt=$((corrupt + $(printf '%s\n' "$problems" | wc -l))); printf '%s\n' "$problems" >&2; }
reached=0
grep -q '\[GameEntry\] Hello' "$out/last" && reached=1
elapsed=$(echo "$(date +%s.%N) - $started" | bc)
printf 'soak: %d killed launches in %.1f s (seed %d, kill window %d ms): %d in the download, %d after it, %d before it; %d left partial files; %d fresh installs; corrupt entries %d; last launch reached the game entry: %s\n' \
  "$launches" "$elapsed" "$seed" "$window_ms" "$in_download" "$after_download" "$before_download" "$partial_resumed" \
  "$fresh" "$corrupt" "$([ $reached = 1 ] && echo yes || echo no)"
[ "$corrupt" -eq 0 ] || fail "$corrupt corrupt entries"
[ "$reached" -eq 1 ] || fail "the last launch did not reach the game entry"
