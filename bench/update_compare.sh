#!/usr/bin/env bash
# What an update costs a player, in one run:
#  1. two releases of a published asset set (the npm package of a game framework, fetched here into
#     a temporary folder with npm) and the demo's game-logic module rebuilt with a small change:
#     every body byte nginx sends a client at the old version for the update (version, manifest and
#     signature included; with the headers beside) at pack's default settings, beside `zstd --patch-from -19` run by hand on
#     each changed file (target: at most 110 %), with pack's time beside it; the update's download
#     time beside curl fetching the changed files whole, on loopback and through a link of 2 MB/s
#     per connection (nginx's limit_rate, 10 connections each); and the whole new release fetched
#     from `hotlaunch serve` beside the same from nginx (target: at most 1.2 times nginx's time);
#  2. the mixed set (2,000 x 64 KiB, 200 x 1 MiB, 8 x 32 MiB of random bytes): verified durable
#     downloads beside curl's durable rate (curl, then sync), median of 3, on all cores and pinned
#     to 2 (target: 1.5 times curl or better);
#  3. peak memory while rebuilding a 256 MiB file from a delta (target: under 64 MiB plus the
#     mapped base).
#
#   bench/update_compare.sh [--mixed-only] [BUILD_DIR]     (default build, the release build)
# --mixed-only runs part 2 alone (no network needed). With the default build folder, what is
# missing of the release build is built first, so the script runs from a fresh clone.
# Needs nginx-light, curl, zstd, npm and a C++ compiler (scripts/setup installs them), and the
# npm registry. Everything is written under one folder in /tmp, removed at the end; the
# downloads under test talk to 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
mixed_only=""
if [ "${1:-}" = --mixed-only ]; then mixed_only=1; shift; fi
build="${1:-build}"
host="$build/bin/hotlaunch"
diff_tool="$build/bin/bench_package_diff"
rebuild_tool="$build/bin/bench_delta_rebuild"
if [ "$build" = build ]; then
  for binary in "$host" "$diff_tool" "$rebuild_tool"; do
    [ -x "$binary" ] && continue
    cmake --preset release > /dev/null
    cmake --build --preset release --target hotlaunch_app bench_package_diff bench_delta_rebuild
    break
  done
fi
for binary in "$host" "$diff_tool" "$rebuild_tool"; do
  [ -x "$binary" ] || { echo "build first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
done
for tool in nginx curl zstd taskset bc g++ npm; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool (run scripts/setup)" >&2; exit 2; }
done
hand_level=19  # the anchor: zstd --patch-from at its strongest ordinary level, file by file
framework=phaser
releases=(3.80.0 3.80.1)

# shellcheck source=../tests/scripts/lib/nginx.bash
. tests/scripts/lib/nginx.bash
work=$(mktemp -d /tmp/hotlaunch-update-XXXXXX)
nginx_pid=""
serve_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
slow_port=$(free_port)
mkdir -p "$work/www"
start_nginx "$work/nginx" "$port" 2 "
  log_format sent '\$bytes_sent \$body_bytes_sent';
  access_log $work/nginx/access.log sent;
  sendfile on; tcp_nopush on; keepalive_requests 100000;
  server { listen 127.0.0.1:$port; root $work/www; location / { } }
  server { listen 127.0.0.1:$slow_port; root $work/www; limit_rate 2m; location / { } }"

now() { date +%s.%N; }
log_lines() { wc -l < "$work/nginx/access.log"; }
# Bytes nginx sent, headers included, since the log had $1 lines (nginx writes each line when a
# request ends); "body" counts the bodies alone.
sent_since() { tail -n +"$(($1 + 1))" "$work/nginx/access.log" | awk '{ s += $1 } END { print s + 0 }'; }
body_since() { tail -n +"$(($1 + 1))" "$work/nginx/access.log" | awk '{ s += $2 } END { print s + 0 }'; }
mb() {  # a byte count for people: bytes below 100 kB, else MB with two decimals
  if [ "$1" -lt 100000 ]; then echo "$1 bytes"; else printf "%.2f MB" "$(echo "$1 / 1000000" | bc -l)"; fi
}
# curl --parallel over the URLs of a file, each saved under its name in the current folder.
curl_all() {  # url-file [prefix command]
  sed 's|^\(.*\)$|url = "\1"|' "$1" > "$work/curl.config"
  ${2:-} curl -s --parallel --parallel-max 10 --remote-name-all -K "$work/curl.config" 2>/dev/null
}
percent() { echo "scale=1; 100 * $1 / $2" | bc -l; }

# zstd by hand, file by file: for each file of new/ that differs from old/ at the same path, the
# smallest of `zstd --patch-from` (when there was one), `zstd` and the file itself.
by_hand() {  # old new
  local old=$1 new=$2 total=0 path size best packed
  while IFS= read -r -d '' path; do
    path=${path#"$new"/}
    if [ -f "$old/$path" ] && cmp -s "$old/$path" "$new/$path"; then continue; fi
    size=$(stat -c %s "$new/$path")
    best=$size
    packed=$(zstd -q -"$hand_level" -c "$new/$path" 2>/dev/null | wc -c)
    [ "$packed" -lt "$best" ] && best=$packed
    if [ -f "$old/$path" ]; then
      packed=$(zstd -q -"$hand_level" --patch-from="$old/$path" -c "$new/$path" 2>/dev/null | wc -c)
      [ "$packed" -lt "$best" ] && best=$packed
    fi
    total=$((total + best))
  done < <(find "$new" -type f -print0)
  echo "$total"
}

# One update from old/ to new/ served as package $1: sizes, zstd by hand, and the download.
update_case() {  # name old new
  local name=$1 old=$2 new=$3 url="http://127.0.0.1:$port/$1" slow="http://127.0.0.1:$slow_port/$1" mark t0 t1 ours
  local curl_time sent body hand slow_ours slow_curl pack_time
  "$host" pack --package P --version 1 --input "$old" --output "$work/www/$name" --no-module > /dev/null
  rm -rf "$work/sb-$name"
  "$host" fetch --allow-unsigned --package P --from "$url" --sandbox "$work/sb-$name" > /dev/null
  t0=$(now)
  "$host" pack --package P --version 2 --input "$new" --output "$work/www/$name" --base "$work/www/$name" --no-module > "$work/pack.log"
  t1=$(now); pack_time=$(echo "$t1 - $t0" | bc -l)
  read -r _ files _ deltas _ with _ without _ plain < <("$diff_tool" "$work/www/$name/P_1.manifest" "$work/www/$name/P_2.manifest")
  hand=$(by_hand "$old" "$new")
  cp -r "$work/sb-$name" "$work/sb-$name-at-1"
  sync
  mark=$(log_lines)
  t0=$(now); "$host" fetch --allow-unsigned --package P --from "$url" --sandbox "$work/sb-$name" > "$work/fetch.log"; sync; t1=$(now)
  ours=$(echo "$t1 - $t0" | bc -l)
  sent=$(sent_since "$mark")
  body=$(body_since "$mark")
  "$diff_tool" "$work/www/$name/P_1.manifest" "$work/www/$name/P_2.manifest" --names | sed "s|^|$url/|" > "$work/urls.txt"
  rm -rf "$work/curl"; mkdir -p "$work/curl"; sync
  t0=$(now); (cd "$work/curl" && curl_all "$work/urls.txt"); sync; t1=$(now)
  curl_time=$(echo "$t1 - $t0" | bc -l)
  # The same through the slow link.
  t0=$(now); "$host" fetch --allow-unsigned --package P --from "$slow" --sandbox "$work/sb-$name-at-1" > /dev/null; sync; t1=$(now)
  slow_ours=$(echo "$t1 - $t0" | bc -l)
  sed "s|$url|$slow|" "$work/urls.txt" > "$work/slow-urls.txt"
  rm -rf "$work/curl"; mkdir -p "$work/curl"; sync
  t0=$(now); (cd "$work/curl" && curl_all "$work/slow-urls.txt"); sync; t1=$(now)
  slow_curl=$(echo "$t1 - $t0" | bc -l)
  rm -rf "$work/curl" "$work/sb-$name-at-1"
  echo "$name: $files changed files ($deltas as deltas)"
  printf "  on the wire: nginx sent bodies of %s (the files with deltas %s, the rest version, manifest and signature),\n" \
    "$(mb "$body")" "$(mb "$with")"
  printf "               %s with its headers; without deltas %s, uncompressed %s\n" "$(mb "$sent")" "$(mb "$without")" "$(mb "$plain")"
  printf "  zstd --patch-from -%d by hand, file by file: %s; nginx's bodies are %s %% of it (target <= 110 %%), with headers %s %%\n" \
    "$hand_level" "$(mb "$hand")" "$(percent "$body" "$hand")" "$(percent "$sent" "$hand")"
  printf "  pack of the new release at its default settings: %.2f s\n" "$pack_time"
  printf "  download of the update: hotlaunch %.3f s (verified, durable), curl of the changed files whole %.3f s (loopback)\n" \
    "$ours" "$curl_time"
  printf "                          hotlaunch %.3f s, curl of the changed files whole %.3f s (2 MB/s per connection)\n" \
    "$slow_ours" "$slow_curl"
  echo "    hotlaunch: $(cat "$work/fetch.log")"
}

median() { printf "%s\n" "$@" | sort -g | sed -n 2p; }

# The whole latest release of package folder $1 fetched by a new client from nginx and from
# `hotlaunch serve` on the same folder, median of 3 each.
serve_case() {  # name
  local name=$1 serve_port t0 t1 a b ours=() theirs=()
  serve_port=$(free_port)
  "$host" serve --root "$work/www" --port "$serve_port" > "$work/serve.log" &
  serve_pid=$!
  wait_for_http "$serve_port" "$serve_pid" "hotlaunch serve" "$work/serve.log"
  for _ in 1 2 3; do
    rm -rf "$work/sb-serve"; sync
    t0=$(now); "$host" fetch --allow-unsigned --package P --from "http://127.0.0.1:$port/$name" --sandbox "$work/sb-serve" > /dev/null; sync; t1=$(now)
    theirs+=("$(echo "$t1 - $t0" | bc -l)")
    rm -rf "$work/sb-serve"; sync
    t0=$(now); "$host" fetch --allow-unsigned --package P --from "http://127.0.0.1:$serve_port/$name" --sandbox "$work/sb-serve" > /dev/null; sync; t1=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
  done
  kill "$serve_pid"; wait "$serve_pid" 2>/dev/null || true; serve_pid=""
  rm -rf "$work/sb-serve"
  a=$(median "${ours[@]}"); b=$(median "${theirs[@]}")
  printf "  %s, whole release: from hotlaunch serve %.3f s, from nginx %.3f s; ratio %.2f (target <= 1.2)   runs: %s | %s\n" \
    "$name" "$a" "$b" "$(echo "$a / $b" | bc -l)" "${ours[*]}" "${theirs[*]}"
}

if [ -z "$mixed_only" ]; then
echo "== updates"
mkdir -p "$work/npm"
for release in "${releases[@]}"; do
  (cd "$work/npm" && npm pack --silent "$framework@$release" > /dev/null)
  mkdir -p "$work/npm/$release" && tar -xzf "$work/npm/$framework-$release.tgz" -C "$work/npm/$release"
done
update_case "$framework-${releases[0]}-to-${releases[1]}" "$work/npm/${releases[0]}/package" "$work/npm/${releases[1]}/package"
serve_case "$framework-${releases[0]}-to-${releases[1]}"

# The demo's package: content, metadata images and the game-logic module, then the module rebuilt
# with one changed line.
demo_module() {  # output folder, greeting
  mkdir -p "$1"
  cp -r "$source_dir/demo/content/." "$1/"
  cp "$build"/demo/logic/*.dll "$1/" 2>/dev/null || true
  sed "s/the game logic is running/$2/" "$source_dir/demo/logic/GameEntry.cpp" > "$work/GameEntry.cpp"
  g++ -std=c++20 -O2 -fPIC -shared -I"$build/include" -I"$source_dir" -I"$source_dir/demo/logic" "$work/GameEntry.cpp" \
    -o "$1/Hotfix.dll" -L"$build/lib" -lhotlaunch -lfmt
}
demo_module "$work/demo/1" "the game logic is running"
demo_module "$work/demo/2" "the game logic is running, patched"
update_case demo-module "$work/demo/1" "$work/demo/2"
fi

echo "== the mixed set, verified durable downloads beside curl (median of 3)"
for kind in "small 2000 65536" "medium 200 1048576" "large 8 33554432"; do
  read -r folder count size <<< "$kind"
  mkdir -p "$work/src/mixed/$folder"
  for i in $(seq "$count"); do head -c "$size" /dev/urandom > "$work/src/mixed/$folder/f$i.bin"; done
done
"$host" pack --package P --version 1 --input "$work/src/mixed" --output "$work/www/mixed" --no-module > /dev/null
rm -rf "$work/src"
bytes=$(du -sb --exclude='*.manifest*' --exclude='*.version' "$work/www/mixed" | cut -f1)
ls "$work/www/mixed" | grep -v -e '\.version$' -e '\.manifest' | sed "s|^|http://127.0.0.1:$port/mixed/|" > "$work/urls.txt"
echo "  $(wc -l < "$work/urls.txt") files, $((bytes / 1000000)) MB; machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for pin in "" "taskset -c 0,1"; do
  ours=() theirs=()
  for _ in 1 2 3; do
    rm -rf "$work/sb"; sync
    t0=$(now); $pin "$host" fetch --allow-unsigned --package P --from "http://127.0.0.1:$port/mixed" --sandbox "$work/sb" --jobs 10 > "$work/fetch.log"; sync; t1=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
    rm -rf "$work/curl"; mkdir -p "$work/curl"; sync
    t0=$(now); (cd "$work/curl" && curl_all "$work/urls.txt" "$pin"); sync; t1=$(now)
    theirs+=("$(echo "$t1 - $t0" | bc -l)")
  done
  a=$(median "${ours[@]}"); b=$(median "${theirs[@]}")
  label="${pin:+pinned to 2 cores}"; label="${label:-all $(nproc) cores}"
  printf "  %-18s hotlaunch %7.1f MB/s  curl %7.1f MB/s  ratio %.2f (target >= 1.5)   runs: %s | %s\n" "[$label]" \
    "$(echo "$bytes / 1000000 / $a" | bc -l)" "$(echo "$bytes / 1000000 / $b" | bc -l)" "$(echo "$b / $a" | bc -l)" \
    "${ours[*]}" "${theirs[*]}"
done
echo "    hotlaunch: $(cat "$work/fetch.log")"

if [ -z "$mixed_only" ]; then
echo "== rebuilding a 256 MiB file from a delta"
"$rebuild_tool" "$work"
fi
