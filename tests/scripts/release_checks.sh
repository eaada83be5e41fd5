#!/usr/bin/env bash
# The publisher's checks before upload: what pack refuses (and what it only warns about), and what
# verify finds in a deployment, from its folder and from a server on 127.0.0.1.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"
make_keys
module="$hotload_modules/CompletedModule.so"

# expect NAME STATUS PATTERN COMMAND...: the status, and PATTERN in what the command printed.
expect() {
  local name=$1 want=$2 pattern=$3
  shift 3
  set +e
  "$@" >"$work/$name.out" 2>&1 </dev/null
  local status=$?
  set -e
  test "$status" -eq "$want" || fail "$name: exit $status, expected $want: $(cat "$work/$name.out")"
  grep -Eq "$pattern" "$work/$name.out" || fail "$name: no \"$pattern\" in: $(cat "$work/$name.out")"
}

# A package's input: the metadata images, the module and its signature, and a picture.
stage "$work/input" "$module" signed
head -c 5000 /dev/urandom >"$work/input/splash.png"
key="$work/keys/publisher.key"
pack() { "$host" pack --package DefaultPackage --version "$1" --input "$2" --output "$3" "${@:4}"; }

# Pack: refusals and warnings, one row each.
mkdir -p "$work/v0"
printf 'art' >"$work/v0/art.txt"
stage "$work/no-sig" "$module" unsigned
stage "$work/stranger" "$module" stranger
stage "$work/stale" "$module" signed
printf 'rebuilt' >>"$work/stale/Hotfix.dll"
mkdir -p "$work/outer/assets"
cp "$work/input/"* "$work/outer/assets/"
while IFS='|' read -r name want pattern args; do
  [ -z "$name" ] && continue
  # shellcheck disable=SC2086
  expect "pack-$name" "$want" "$pattern" pack 1 $args
  # A refused pack writes nothing.
  if [ "$want" -ne 0 ] && [ -d "$work/out-$name" ]; then fail "pack-$name: wrote $(ls "$work/out-$name")"; fi
done <<CASES
signature-missing|1|Hotfix.dll.sig is missing|$work/no-sig $work/out-signature-missing --key $key
stranger-signature|1|does not match .* under this key|$work/stranger $work/out-stranger-signature --key $key
stale-signature|1|does not match .* under this key|$work/stale $work/out-stale-signature --key $key
output-inside-input|1|is inside the input folder|$work/input $work/input/out --key $key
input-inside-output|1|inside the output folder|$work/outer/assets $work/outer --key $key
unsigned|0|warning: no --key, so the manifest is unsigned|$work/input $work/out-unsigned
signed|0|\(signed\)$|$work/input $work/out-signed --key $key --scope demo/1.0.3
signed-without-scope|1|needs a scope: give --scope|$work/input $work/out-signed-without-scope --key $key
no-module|1|Hotfix.dll is missing: clients enter the game logic from it|$work/v0 $work/out-no-module
CASES
test ! -e "$work/input/out" || fail "pack wrote into its own input"

# Verify: each deployment has one planted problem; each is checked from its folder and over HTTP.
deploy() {  # deploy NAME: a good signed deployment of version 2 with sequence 7 for the scope
  # demo/1.0.3, to plant a problem in
  pack 2 "$work/input" "$work/deploy/$1" --key "$key" --sequence 7 --scope demo/1.0.3 >/dev/null
}
content_file() {  # the content file of an asset in a deployment
  local manifest
  manifest=$(ls "$work/deploy/$1/"*.manifest)
  local index
  index=$(awk -F'\t' -v loc="$2" '$1 == loc { print $2 }' "$manifest")
  awk -v n="$index" '/^files /{ start = NR } start && NR == start + n + 1 { split($0, f, "\t"); print f[1] }' "$manifest"
}
mkdir -p "$work/deploy"
deploy good
deploy missing
rm "$work/deploy/missing/$(content_file missing splash.png)"
deploy altered
file="$work/deploy/altered/$(content_file altered splash.png)"
head -c 5000 /dev/urandom >"$file"
deploy unsigned
rm "$work/deploy/unsigned/"*.manifest.sig
stage "$work/stale-input" "$module" signed
printf 'rebuilt' >>"$work/stale-input/Hotfix.dll"
pack 2 "$work/stale-input" "$work/deploy/stale-module" --key "$key" --sequence 7 --scope demo/1.0.3 --allow-refused-module >/dev/null 2>&1
deploy lower

# An older build copied into a folder that holds a newer version's manifest: its sequence is lower,
# which verify warns about (the same holds for a moment during every publication).
pack 3 "$work/input" "$work/newer" --key "$key" --sequence 9 --scope demo/1.0.3 >/dev/null
pack 2 "$work/input" "$work/deploy/behind" --key "$key" --sequence 8 --scope demo/1.0.3 >/dev/null
cp "$work/newer/DefaultPackage_3.manifest" "$work/newer/DefaultPackage_3.manifest.sig" "$work/deploy/behind/"
expect verify-behind 0 "^hotlaunch verify: warning: .*DefaultPackage_2.manifest has sequence 8, not above the 9 of .*DefaultPackage_3.manifest" \
  "$host" verify --from "$work/deploy/behind" --package DefaultPackage --key "$work/keys/publisher.pub"

# The good deployment where clients of the scope demo/1.0.3 and of demo/1.0.4 look for it: verify
# takes the scope from the folder's or the address's layout.
for folder in 1.0.3 1.0.4; do
  mkdir -p "$work/deploy/patch/demo/$folder/StreamingAssets/hotlaunch"
  cp -r "$work/deploy/good" "$work/deploy/patch/demo/$folder/StreamingAssets/hotlaunch/DefaultPackage"
done

start_server origin "$work/deploy"
server_pids+=("$origin_pid")
pub="$work/keys/publisher.pub"
for where in folder web; do
  while IFS='|' read -r name want pattern extra; do
    [ -z "$name" ] && continue
    from="$work/deploy/$name"
    [ "$where" = web ] && from="http://127.0.0.1:$origin_port/$name"
    # shellcheck disable=SC2086
    expect "verify-$where-$name" "$want" "$pattern" "$host" verify --from "$from" --package DefaultPackage --key "$pub" $extra
  done <<CASES
good|0|^verified DefaultPackage 2 \(sequence 7, scope demo/1.0.3\): |
good|1|^problem: .* was signed for the scope demo/1.0.3, not for cn/9 \(--scope\)|--scope cn/9
good|0|^verified DefaultPackage 2 |--key $(cat "$pub") --above 6
missing|1|^problem: .* is missing|
altered|1|^problem: .* has other bytes than the manifest lists|
unsigned|1|^problem: .*manifest.sig is missing.*: the manifest is unsigned|
stale-module|1|^problem: .*Hotfix.dll.*: clients will not load the game logic|
lower|1|^problem: .* has sequence 7, not above 7|--above 7
good|1|^problem: .* is missing|--package OtherPackage
CASES
  for folder in 1.0.3 1.0.4; do
    from="$work/deploy/patch/demo/$folder/StreamingAssets/hotlaunch/DefaultPackage"
    [ "$where" = web ] && from="http://127.0.0.1:$origin_port/patch/demo/$folder/StreamingAssets/hotlaunch/DefaultPackage"
    if [ "$folder" = 1.0.3 ]; then
      expect "verify-$where-scope-$folder" 0 "^verified DefaultPackage 2 \(sequence 7, scope demo/1.0.3\)" \
        "$host" verify --from "$from" --package DefaultPackage --key "$pub"
    else
      expect "verify-$where-scope-$folder" 1 \
        "^problem: .* was signed for the scope demo/1.0.3, not for demo/1.0.4 that its address stands for" \
        "$host" verify --from "$from" --package DefaultPackage --key "$pub"
    fi
  done
done

# ls and diff: two versions packed into one output, read from the folder and over HTTP.
mkdir -p "$work/v1" "$work/v2"
printf 'same' >"$work/v1/same.txt"
printf 'before' >"$work/v1/changed.txt"
printf 'gone' >"$work/v1/gone.txt"
cp "$work/v1/same.txt" "$work/v2/"
printf 'after!!' >"$work/v2/changed.txt"
printf 'new file' >"$work/v2/added.txt"
printf 'same' >"$work/v2/copy-of-same.txt"
pack 1 "$work/v1" "$work/deploy/series" --key "$key" --scope demo/1.0.3 --no-module >/dev/null
pack 2 "$work/v2" "$work/deploy/series" --key "$key" --scope demo/1.0.3 --no-module >/dev/null
m1="$work/deploy/series/DefaultPackage_1.manifest"
m2="http://127.0.0.1:$origin_port/series/DefaultPackage_2.manifest"
"$host" ls "$m1" >"$work/ls.out" 2>"$work/ls.err"
test "$(wc -l <"$work/ls.out")" -eq 3 || fail "ls: $(cat "$work/ls.out")"
while IFS=$'\t' read -r location stored size hash; do
  test "$size" -eq "$(stat -c %s "$work/v1/$location")" || fail "ls: size of $location"
  test "$hash" = "$(sha256sum "$work/v1/$location" | cut -d' ' -f1)" || fail "ls: hash of $location"
  cmp -s "$work/deploy/series/$stored" "$work/v1/$location" || fail "ls: stored file of $location"
done <"$work/ls.out"
# The manifest's stored form reads as the manifest it holds, from the folder and over HTTP.
"$host" ls "$m1.zst" >"$work/ls-stored.out" 2>/dev/null || fail "ls of the stored form failed"
cmp -s "$work/ls.out" "$work/ls-stored.out" || fail "ls of the stored form: $(cat "$work/ls-stored.out")"
"$host" diff "$m1.zst" "$m2.zst" >"$work/diff-stored.out" || fail "diff of the stored forms failed"
"$host" diff "$m1" "$m2" >"$work/diff.out"
cmp -s "$work/diff.out" "$work/diff-stored.out" || fail "diff of the stored forms: $(cat "$work/diff-stored.out")"
expected_diff="added	added.txt	8
changed	changed.txt	7
added	copy-of-same.txt	4
removed	gone.txt
1 -> 2: 2 added, 1 changed, 1 removed; a client at 1 downloads 2 files, 15 B (15 bytes)
on the wire: 15 B with deltas (0 deltas), 15 B without deltas, 15 B uncompressed"
test "$(cat "$work/diff.out")" = "$expected_diff" || fail "diff: $(cat "$work/diff.out")"
expect ls-missing 1 "missing" "$host" ls "$work/deploy/series/DefaultPackage_9.manifest"
