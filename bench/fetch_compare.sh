#!/usr/bin/env bash
# Download throughput of `hotlaunch fetch` (verification included) against aria2c and curl, all
# from one local nginx, each followed by a sync so that every figure counts the time until the
# data is on disk. Also: 10,000 files of 4 KiB (files per second, and file-system system calls a
# file beside curl's, counted by strace), peak memory while fetching 4 files of 256 MiB, and the
# main thread's longest frame.
#
#   bench/fetch_compare.sh [BUILD_DIR [BASELINE_HOST]]   (default build, the release build)
# With BASELINE_HOST (the hotlaunch binary of another commit), the sets of many files are also
# fetched with it in the same run, and its file-system calls a file counted beside ours, so that a
# change is seen beside the same load. Give it in its own build folder (another worktree's
# build/bin/hotlaunch): the binary finds libhotlaunch through its RUNPATH, so a copy of it taken
# elsewhere runs whichever library that folder holds now.
# Needs nginx-light, aria2, curl and strace (scripts/setup installs them). Uses a folder under /tmp and
# removes it at the end; talks to 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
host="$build/bin/hotlaunch"
baseline="${2:-}"
[ -x "$host" ] || { echo "build first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
for tool in nginx aria2c curl taskset strace; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool (run scripts/setup)" >&2; exit 2; }
done
# shellcheck source=../tests/scripts/lib/nginx.bash
. tests/scripts/lib/nginx.bash
work=$(mktemp -d /tmp/hotlaunch-bench-XXXXXX)
nginx_pid=""
cleanup() { [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

port=$(free_port)
mkdir -p "$work/www"
start_nginx "$work/nginx" "$port" 2 "
  access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;
  server { listen 127.0.0.1:$port; root $work/www; location / { } }"

make_files() {  # folder count size
  mkdir -p "$1"
  for i in $(seq "$2"); do head -c "$3" /dev/urandom > "$1/f$i.bin"; done
}
now() { date +%s.%N; }

# Runs the three clients over the package in www/$1 and prints rates; $2 = "bytes" or "files";
# $3 = optional "taskset -c 0,1" prefix.
compare() {
  local name=$1 unit=$2 pin=${3:-} files bytes
  local url="http://127.0.0.1:$port/$name"
  files=$(ls "$work/www/$name" | grep -v -e '\.version$' -e '\.manifest' | wc -l)
  bytes=$(du -sb --exclude='*.manifest*' --exclude='*.version' "$work/www/$name" | cut -f1)
  ls "$work/www/$name" | grep -v -e '\.version$' -e '\.manifest' | sed "s|^|$url/|" > "$work/urls.txt"

  rm -rf "$work/sb"; sync
  local t0 t1 ours aria curlr
  t0=$(now); $pin "$host" fetch --package P --from "$url" --sandbox "$work/sb" --jobs 10 --allow-unsigned > "$work/fetch.log"; sync; t1=$(now)
  ours=$(echo "$t1 - $t0" | bc -l)
  rm -rf "$work/aria"; sync
  t0=$(now); $pin aria2c -q -j10 -x1 --file-allocation=none --allow-overwrite=true -d "$work/aria" -i "$work/urls.txt"; sync; t1=$(now)
  aria=$(echo "$t1 - $t0" | bc -l)
  rm -rf "$work/curl"; mkdir -p "$work/curl"; sync
  t0=$(now); (cd "$work/curl" && $pin curl -s --parallel --parallel-max 10 --remote-name-all $(cat "$work/urls.txt")); sync; t1=$(now)
  curlr=$(echo "$t1 - $t0" | bc -l)
  local label="${pin:+pinned to 2 cores}"; label="${label:-all $(nproc) cores}"
  local base=""
  if [ -n "$baseline" ]; then
    rm -rf "$work/sb"; sync
    t0=$(now); $pin "$baseline" fetch --package P --from "$url" --sandbox "$work/sb" --jobs 10 --allow-unsigned > /dev/null; sync; t1=$(now)
    base=$(printf "  baseline %.3f s, ratio vs curl %.2f" "$(echo "$t1 - $t0" | bc -l)" "$(echo "$curlr / ($t1 - $t0)" | bc -l)")
  fi
  if [ "$unit" = bytes ]; then
    printf "%-34s %-18s hotlaunch %8.1f MB/s  aria2c %8.1f MB/s  curl %8.1f MB/s  ratio vs aria2c %.2f  vs curl %.2f\n" \
      "$name ($files files, $((bytes / 1000000)) MB)" "[$label]" \
      "$(echo "$bytes / 1000000 / $ours" | bc -l)" "$(echo "$bytes / 1000000 / $aria" | bc -l)" \
      "$(echo "$bytes / 1000000 / $curlr" | bc -l)" "$(echo "$aria / $ours" | bc -l)" "$(echo "$curlr / $ours" | bc -l)"
  else
    printf "%-34s %-18s hotlaunch %8.0f files/s aria2c %8.0f files/s curl %8.0f files/s ratio vs aria2c %.2f  vs curl %.2f\n" \
      "$name ($files files)" "[$label]" \
      "$(echo "$files / $ours" | bc -l)" "$(echo "$files / $aria" | bc -l)" "$(echo "$files / $curlr" | bc -l)" \
      "$(echo "$aria / $ours" | bc -l)" "$(echo "$curlr / $ours" | bc -l)"
  fi
  echo "    hotlaunch: $(cat "$work/fetch.log")${base}"
}

echo "preparing data sets..."
make_files "$work/src/mixed/small" 2000 65536
make_files "$work/src/mixed/medium" 200 1048576
make_files "$work/src/mixed/large" 8 33554432
make_files "$work/src/tiny" 10000 4096
make_files "$work/src/huge" 4 268435456
for set in mixed tiny huge; do "$host" pack --package P --version 1 --input "$work/src/$set" --output "$work/www/$set" --no-module > /dev/null; done
rm -rf "$work/src"; sync

compare mixed bytes
compare mixed bytes "taskset -c 0,1"
compare tiny files
compare tiny files "taskset -c 0,1"
# File-system system calls a file: those naming a path, and those on a descriptor that a file
# download uses (socket reads and writes are recv/send for both clients, so not counted).
file_calls='%file,close,fstat,ftruncate,fsync,fdatasync,syncfs,sync,sync_file_range,pread64,pwrite64,read,write,lseek,fallocate,fcntl,dup,dup2,dup3'
count_calls() {  # output, command...
  local out=$1; shift
  strace -f -qq -c -o "$out" -e trace="$file_calls" "$@" > /dev/null 2>&1
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { s += $4 } END { print s + 0 }' "$out"
}
tiny_files=$(ls "$work/www/tiny" | grep -v -e '\.version$' -e '\.manifest' | wc -l)
ls "$work/www/tiny" | grep -v -e '\.version$' -e '\.manifest' | sed "s|^|http://127.0.0.1:$port/tiny/|" > "$work/urls.txt"
rm -rf "$work/sb"; sync
ours_calls=$(count_calls "$work/strace-ours.txt" "$host" fetch --package P --from "http://127.0.0.1:$port/tiny" --sandbox "$work/sb" --jobs 10 --allow-unsigned)
rm -rf "$work/curl"; mkdir -p "$work/curl"
curl_calls=$(cd "$work/curl" && count_calls "$work/strace-curl.txt" curl -s --parallel --parallel-max 10 --remote-name-all -K <(sed 's|^\(.*\)$|url = "\1"|' "$work/urls.txt"))
base_calls=""
if [ -n "$baseline" ]; then
  rm -rf "$work/sb"; sync
  base_calls=$(count_calls "$work/strace-baseline.txt" "$baseline" fetch --package P --from "http://127.0.0.1:$port/tiny" --sandbox "$work/sb" --jobs 10 --allow-unsigned)
  base_calls=$(printf ", baseline %.1f" "$(echo "$base_calls / $tiny_files" | bc -l)")
fi
printf "tiny (%d files): file-system system calls a file: hotlaunch %.1f (verified, durable)%s, curl %.1f (no sync)\n" \
  "$tiny_files" "$(echo "$ours_calls / $tiny_files" | bc -l)" "$base_calls" "$(echo "$curl_calls / $tiny_files" | bc -l)"
echo "    hotlaunch's most frequent: $(sort -k4 -n -r "$work/strace-ours.txt" | awk '$NF != "total" && $1 ~ /^[0-9.]+$/ { printf "%s %d, ", $NF, $4 }' | head -c 200)"
echo "    curl's most frequent: $(sort -k4 -n -r "$work/strace-curl.txt" | awk '$NF != "total" && $1 ~ /^[0-9.]+$/ { printf "%s %d, ", $NF, $4 }' | head -c 200)"

rm -rf "$work/sb"
"$host" fetch --package P --from "http://127.0.0.1:$port/huge" --sandbox "$work/sb" --jobs 4 --allow-unsigned > "$work/fetch.log"
echo "huge (4 files of 256 MiB): $(cat "$work/fetch.log")   (targets: peak RSS < 64 MiB, longest frame < 4 ms)"
