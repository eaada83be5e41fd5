#!/usr/bin/env bash
# A launch over a sandbox where a local writer planted things that are not files: a FIFO, a
# device, a folder or a sparse 64 GiB file at each file the client opens (the cache lock, the
# launch-event log, the preferences, the cache's record and journal, the active version, the
# launch journal, the trust floors, the stored manifest and its signature, the module's cached
# file). Each launch ends within --max-seconds, entering the game as over a damaged file (the
# damage removed, what it held fetched again), nothing outside the sandbox changes, nothing but regular files is left where the sandbox keeps its files, and the next launch
# on that sandbox enters the game. The first launch made the sandbox that every row starts from.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"
start_launch_servers

stage_dir="$work/stage"
stage "$stage_dir" "$logic/Hotfix.dll"
project="$work/game"
make_project "$project" host "$stage_dir" "$meta_port" "$content_port"
pristine="$work/pristine"
run_project "$project" host --sandbox "$pristine"
test "$status" -eq 0 || fail "the first launch exited $status: $(tail -n 3 "$project.log")"
cache_of() { echo "$1/hotlaunch/DefaultPackage"; }
version=$(tr -d '\n' <"$(cache_of "$pristine")/active.version")
manifest="manifests/DefaultPackage_$version.manifest"
# The module's cached file, by the manifest's tables (as sandbox_repair.sh finds it).
index=$(awk -F'\t' '$1 == "Hotfix.dll" { print $2; exit }' "$(cache_of "$pristine")/$manifest")
start=$(grep -n '^files ' "$(cache_of "$pristine")/$manifest" | cut -d: -f1)
module_name=$(sed -n "$((start + 1 + index))p" "$(cache_of "$pristine")/$manifest" | cut -f1)
module_file="files/${module_name:0:2}/$module_name"

# Everything outside the sandboxes, by name and content, except the logs this script writes.
outside_listing() {
  (cd "$work" && find . \( -path './sandbox-*' -o -path ./pristine -o -path ./listings \) -prune -o -type f \
    ! -name '*.log' ! -name '*.trace' ! -name '*.serve' -print0 | sort -z | xargs -0 sha256sum)
}
mkdir -p "$work/listings"

# plant KIND PATH
plant() {
  local kind=$1 path=$2
  rm -rf "$path"
  mkdir -p "$(dirname "$path")"
  case $kind in
    fifo) mkfifo "$path" ;;
    device) mknod "$path" c 1 5 2>/dev/null || return 1 ;;  # /dev/zero's numbers
    folder) mkdir -p "$path/inner" && echo "in a folder where a file belongs" >"$path/inner/file" ;;
    giant) truncate -s 64G "$path" ;;
  esac
}

rows=0
for kind in fifo device folder giant; do
  for place in hotlaunch/cache.lock launch-events.log prefs.json \
      hotlaunch/DefaultPackage/cache.record hotlaunch/DefaultPackage/cache.journal \
      hotlaunch/DefaultPackage/active.version hotlaunch/DefaultPackage/launch.journal \
      hotlaunch/DefaultPackage/trust.floors "hotlaunch/DefaultPackage/$manifest" \
      "hotlaunch/DefaultPackage/$manifest.sig" "hotlaunch/DefaultPackage/$module_file"; do
    # A lock and a log are only opened, never read: a sparse file there is no harm.
    if [ "$kind" = giant ]; then
      case $place in hotlaunch/cache.lock | launch-events.log) continue ;; esac
    fi
    row="$kind-$(basename "$place")"
    sandbox="$work/sandbox-$row"
    rm -rf "$sandbox"
    cp -a "$pristine" "$sandbox"
    plant "$kind" "$sandbox/$place" || { echo "skipped $row: this machine makes no device files"; continue; }
    outside_listing >"$work/listings/before"
    set +e
    "$host" run --project "$project" --play-mode host --headless --fast --max-seconds 60 --sandbox "$sandbox" \
      >"$work/$row.trace" 2>"$work/$row.log" </dev/null
    status=$?
    set -e
    closing=$(tail -n 1 "$work/$row.log")
    test "$closing" = "hotlaunch: entered the game, package version $version" \
      || fail "$row: exit $status, closing line \"$closing\""
    test "$status" -eq 0 || fail "$row: exit $status"
    outside_listing >"$work/listings/after"
    diff "$work/listings/before" "$work/listings/after" >&2 || fail "$row: files outside the sandbox changed"
    if [ -e "$sandbox/$place" ] && [ ! -f "$sandbox/$place" ]; then fail "$row: $place is still no regular file"; fi
    if [ -f "$sandbox/$place" ] && [ "$(stat -c %s "$sandbox/$place")" -gt $((1 << 30)) ]; then
      fail "$row: the 64 GiB file is still at $place"
    fi
    # The next launch on the sandbox enters the game.
    run_project "$project" host --sandbox "$sandbox"
    test "$status" -eq 0 || fail "$row: the next launch exited $status: $(tail -n 3 "$project.log")"
    grep -q "^hotlaunch: entered the game, package version $version$" "$project.log" \
      || fail "$row: the next launch did not enter: $(tail -n 1 "$project.log")"
    rm -rf "$sandbox"
    rows=$((rows + 1))
  done
done
echo "$rows rows: every launch ended with its closing line, and the next one entered the game"
