#!/usr/bin/env bash
# The studio's release road on nginx, as docs/studio-guide.md walks it: version 1 packed, verified,
# published and fetched by a client; version 2 packed with --base, verified, published with
# --keep 1 and fetched: nginx sends the deltas, not the whole files, and answers no request with
# 404, and the origin holds no file that no kept version names. Then the publisher's mistakes, each
# refused with its reason while the origin stays byte for byte as it was and the client stays on
# version 2.
#
# The release pair: the demo's built metadata images, two builds of a game-logic module, the demo's
# content and a 6 MiB atlas that version 2 edits in a few places. HOTLAUNCH_RELEASE_PAIR=OLD:NEW
# adds two folders of a real published release (bench/update_compare.sh fetches one such pair, two
# releases of a game framework from npm) as art/ of each version.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"
# shellcheck source=lib/nginx.bash
. "$(dirname "$0")/lib/nginx.bash"
make_keys
pub="$work/keys/publisher.pub"
key="$work/keys/publisher.key"

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || fail "nginx is not installed (scripts/setup installs nginx-light)"

# --- the release pair ---
atlas() {  # atlas FILE EDITS: 6 MiB of pseudo-random bytes, the same each time, with EDITS edits
  python3 - "$1" "$2" <<'PY'
import random, sys
r = random.Random(20270102)
data = bytearray(r.getrandbits(8) for _ in range(6 << 20))
e = random.Random(7)
for _ in range(int(sys.argv[2])):
    at = e.randrange(len(data) - 64)
    data[at:at + 64] = bytes(e.getrandbits(8) for _ in range(64))
open(sys.argv[1], "wb").write(data)
PY
}
stage "$work/v1" "$hotload_modules/CompletedModule.so" signed
cp -r "$source/demo/content/." "$work/v1/"
mkdir -p "$work/v1/art"
atlas "$work/v1/art/atlas.bin" 0
printf 'old news\n' >"$work/v1/text/dropped.txt"
stage "$work/v2" "$hotload_modules/GoodModule.so" signed
cp -r "$source/demo/content/." "$work/v2/"
mkdir -p "$work/v2/art"
atlas "$work/v2/art/atlas.bin" 12
printf 'fresh news\n' >"$work/v2/text/added.txt"
if [ -n "${HOTLAUNCH_RELEASE_PAIR:-}" ]; then
  cp -r "${HOTLAUNCH_RELEASE_PAIR%%:*}/." "$work/v1/art/"
  cp -r "${HOTLAUNCH_RELEASE_PAIR##*:}/." "$work/v2/art/"
fi
# The file-manager litter a studio's folder holds: pack leaves it out.
touch "$work/v1/.DS_Store" "$work/v2/art/.gitkeep"

# --- the origin on nginx, with the cache rules of docs/content-server.md ---
scope=demo/$remote_version
origin_root="$work/cdn"
folder="game/patch/$scope/StreamingAssets/hotlaunch/DefaultPackage"
origin="$origin_root/$folder"
mkdir -p "$origin"
port=$(free_port)
start_guard=$hang_guard
start_nginx "$work/nginx" "$port" 1 "
  log_format road '\$status \$body_bytes_sent \$uri';
  access_log $work/nginx/access.log road;
  gzip off;
  max_ranges 1;
  server {
    listen 127.0.0.1:$port;
    root $origin_root;
    location /game/ {
      add_header Cache-Control \"public, max-age=31536000, immutable\";
      location ~ \\.version(\\.record)?\$ { add_header Cache-Control \"no-cache, max-age=0\"; }
    }
  }"
server_pids+=("$nginx_pid")
url="http://127.0.0.1:$port/$folder"

log_mark() { wc -l <"$work/nginx/access.log"; }
log_since() { tail -n +"$(($1 + 1))" "$work/nginx/access.log"; }
sandbox="$work/sandbox"
fetch() { "$host" fetch --package DefaultPackage --from "$url" --sandbox "$sandbox" --key "$publisher_key"; }
origin_state() { (cd "$origin" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -r sha256sum); }

# --- version 1: pack, verify, publish, fetch ---
out="$work/out"
"$host" pack --package DefaultPackage --version 1 --input "$work/v1" --output "$out" --key "$key" --scope "$scope" \
  >"$work/pack1.out" 2>&1 || fail "pack 1: $(cat "$work/pack1.out")"
"$host" verify --from "$out" --package DefaultPackage --key "$pub" --scope "$scope" >"$work/verify1.out" 2>&1 ||
  fail "verify 1: $(cat "$work/verify1.out")"
"$host" publish --from "$out" --to "$origin" --key "$pub" >"$work/publish1.out" 2>&1 ||
  fail "publish 1: $(cat "$work/publish1.out")"
grep -q '^published DefaultPackage 1 ' "$work/publish1.out" || fail "publish 1: $(cat "$work/publish1.out")"
test ! -e "$origin/.DS_Store" && ! grep -q 'DS_Store' "$out/DefaultPackage_1.manifest" || fail "pack kept .DS_Store"
# The cache rules as a CDN sees them: version file and record short-lived, content immutable.
for name in DefaultPackage.version DefaultPackage.version.record; do
  curl -sI "$url/$name" | grep -qi '^Cache-Control: no-cache' || fail "$name is not served short-lived"
done
curl -sI "$url/DefaultPackage_1.manifest" | grep -qi '^Cache-Control: .*immutable' || fail "the manifest is not immutable"
fetch >"$work/fetch1.out" 2>&1 || fail "fetch 1: $(cat "$work/fetch1.out")"
grep -q '^fetched DefaultPackage 1' "$work/fetch1.out" || fail "fetch 1: $(cat "$work/fetch1.out")"

# --- version 2: pack with --base, verify, publish --keep 1, fetch ---
"$host" pack --package DefaultPackage --version 2 --input "$work/v2" --output "$out" --key "$key" --scope "$scope" \
  --base "$out" >"$work/pack2.out" 2>&1 || fail "pack 2: $(cat "$work/pack2.out")"
"$host" verify --from "$out" --package DefaultPackage --key "$pub" --scope "$scope" --json >"$work/verify2.json" 2>/dev/null ||
  fail "verify 2: $(cat "$work/verify2.json")"
grep -q '"ok":true' "$work/verify2.json" || fail "verify 2: $(cat "$work/verify2.json")"
"$host" diff --json "$out/DefaultPackage_1.manifest" "$out/DefaultPackage_2.manifest" >"$work/diff.json"
with_deltas=$(sed -n 's/.*"wireWithDeltas":\([0-9]*\).*/\1/p' "$work/diff.json")
deltas=$(sed -n 's/.*"deltas":\([0-9]*\).*/\1/p' "$work/diff.json")
uncompressed=$(sed -n 's/.*"uncompressed":\([0-9]*\).*/\1/p' "$work/diff.json")
[ "$deltas" -ge 1 ] || fail "version 2 has no delta: $(cat "$work/diff.json")"
"$host" publish --from "$out" --to "$origin" --key "$pub" --keep 1 --json >"$work/publish2.json" 2>"$work/publish2.err" ||
  fail "publish 2: $(cat "$work/publish2.json" "$work/publish2.err")"
grep -q '"ok":true' "$work/publish2.json" || fail "publish 2: $(cat "$work/publish2.json")"
mark=$(log_mark)
fetch >"$work/fetch2.out" 2>&1 || fail "fetch 2: $(cat "$work/fetch2.out")"
grep -q '^fetched DefaultPackage 2' "$work/fetch2.out" || fail "fetch 2: $(cat "$work/fetch2.out")"
# nginx writes a request's log line once the request has ended, which may be just after the fetch
# took its last byte: wait until the log holds the content bytes the diff promised.
content_of() { grep -v -e '\.version' -e '\.manifest' -e '\.keys$' -e '\.rollout$' | awk '{ s += $2 } END { print s + 0 }'; }
content_logged() { [ "$(log_since "$mark" | content_of)" -ge "$with_deltas" ]; }
wait_until "nginx to log the $with_deltas bytes of content the diff promised" content_logged
log_since "$mark" >"$work/fetch2.log"
# The origin's optional control files (key rotations, a staged rollout) are asked for and absent.
! grep '^404 ' "$work/fetch2.log" | grep -Eqv '/DefaultPackage\.(keys|rollout)$' ||
  fail "nginx answered 404 during the update: $(grep '^404 ' "$work/fetch2.log")"
# The bytes of content files nginx sent are what the diff promised with deltas, and the atlas came
# as a delta, not whole.
content_bytes=$(content_of <"$work/fetch2.log")
[ "$content_bytes" -eq "$with_deltas" ] ||
  fail "nginx sent $content_bytes bytes of content, the diff promised $with_deltas with deltas: $(cat "$work/fetch2.log")"
grep -q '\.delta$' "$work/fetch2.log" || fail "no delta was fetched: $(cat "$work/fetch2.log")"
atlas_file=$(awk -F'\t' '$1 == "art/atlas.bin" { print $2 }' <("$host" ls "$out/DefaultPackage_2.manifest" 2>/dev/null))
! grep -q " /$folder/$atlas_file\$" "$work/fetch2.log" || fail "the atlas was fetched whole"
echo "release_road: the update sent $content_bytes bytes of content ($deltas deltas) for $uncompressed bytes of changed files"

# No orphan: every file on the origin is a form of version 2's files, or names them.
manifest="$origin/DefaultPackage_2.manifest"
named() {
  awk -F'\t' '
    /^files /   { section = "files"; next }
    /^assets /  { section = "assets"; next }
    /^stored /  { section = "stored"; next }
    /^deltas /  { section = "deltas"; next }
    /^checksum / { next }
    section == "files"  { print $1 }
    section == "stored" { print $2 }
    section == "deltas" { print $5 }' "$manifest"
  printf '%s\n' DefaultPackage.version DefaultPackage.version.record DefaultPackage_2.manifest DefaultPackage_2.manifest.sig \
    DefaultPackage_2.manifest.zst
}
orphans=$(comm -23 <(cd "$origin" && find . -type f -printf '%P\n' | LC_ALL=C sort) <(named | LC_ALL=C sort -u))
[ -z "$orphans" ] || fail "files no kept version names are left on the origin: $orphans"
missing=$(comm -13 <(cd "$origin" && find . -type f -printf '%P\n' | LC_ALL=C sort) <(named | LC_ALL=C sort -u))
[ -z "$missing" ] || fail "files version 2 names are not on the origin: $missing"

# --- the publisher's mistakes: each refused, the origin unchanged, the client still on version 2 ---
before=$(origin_state)
mistake() {  # mistake NAME PATTERN PACK_VERSION INPUT [PACK OPTIONS...] -- [PUBLISH OPTIONS...]
  local name=$1 pattern=$2 version=$3 input=$4
  shift 4
  local pack_args=() publish_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do pack_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  publish_args=("$@")
  local mistaken="$work/mistake-$name"
  "$host" pack --package DefaultPackage --version "$version" --input "$input" --output "$mistaken" "${pack_args[@]}" \
    >"$mistaken.pack" 2>&1 || fail "mistake $name: pack failed: $(cat "$mistaken.pack")"
  [ -n "${break_it:-}" ] && eval "$break_it"
  set +e
  "$host" publish --from "$mistaken" --to "$origin" --key "$pub" "${publish_args[@]}" >"$mistaken.out" 2>"$mistaken.err"
  local status=$?
  set -e
  [ "$status" -eq 1 ] || fail "mistake $name: publish exited $status: $(cat "$mistaken.out" "$mistaken.err")"
  grep -Eq "^problem: .*$pattern" "$mistaken.out" || fail "mistake $name: no \"$pattern\" in: $(cat "$mistaken.out")"
  grep -vq '^problem: ' "$mistaken.out" && fail "mistake $name: a line that is no problem: $(cat "$mistaken.out")"
  tail -n 1 "$mistaken.err" | grep -q 'is unchanged$' || fail "mistake $name: last line: $(tail -n 1 "$mistaken.err")"
  [ "$(origin_state)" = "$before" ] || fail "mistake $name changed the origin"
  fetch >"$mistaken.fetch" 2>&1 || fail "mistake $name: the client cannot fetch: $(cat "$mistaken.fetch")"
  grep -q '^fetched DefaultPackage 2' "$mistaken.fetch" || fail "mistake $name: the client left version 2: $(cat "$mistaken.fetch")"
  break_it=""
}
stage "$work/v3" "$hotload_modules/GoodModule.so" signed
cp -r "$work/v2/art" "$work/v2/text" "$work/v3/"
printf 'v3' >"$work/v3/text/added.txt"
atlas "$work/v3/art/atlas.bin" 20                    # a delta from version 2's
seq 2000 | sed 's/^/notes of version 3, line /' >"$work/v3/art/notes.txt"  # a compressed form
stage "$work/v3-stranger" "$hotload_modules/GoodModule.so" stranger
cp -r "$work/v3/art" "$work/v3/text" "$work/v3-stranger/"
mkdir -p "$work/no-module/art"
cp "$work/v3/art/atlas.bin" "$work/no-module/art/"
stranger_key="$work/other-keys/publisher.key"
pack_ok=(--key "$key" --scope "$scope" --base "$out")

mistake another-key "does not verify with the publisher's key" 3 "$work/v3-stranger" --key "$stranger_key" --scope "$scope"
mistake sequence-below "has sequence 5, not above" 3 "$work/v3" "${pack_ok[@]}" --sequence 5
mistake other-scope "signed for the scope demo/9.9, not for $scope" 3 "$work/v3" --key "$key" --scope demo/9.9
break_it="sleep 2"  # past the record's lifetime of one second
mistake expired "expired at" 3 "$work/v3" "${pack_ok[@]}" --expires 1s
mistake version-2-other-content "DefaultPackage_2.manifest is published already with other bytes" 2 "$work/v3" "${pack_ok[@]}"
mistake no-module "lists no Hotfix.dll" 3 "$work/no-module" "${pack_ok[@]}" --no-module
mistake module-other-key "clients will not load the game logic" 3 "$work/v3-stranger" "${pack_ok[@]}" --allow-refused-module
break_it='printf x >>"$(ls "$mistaken"/*.delta | head -n 1)"'
mistake damaged-delta "\.delta has [0-9]+ bytes, the manifest lists" 3 "$work/v3" "${pack_ok[@]}"
break_it='rm "$(ls "$mistaken"/*.zst | head -n 1)"'
mistake missing-compressed-form "\.zst is missing" 3 "$work/v3" "${pack_ok[@]}"
mistake unsigned "without the signed version record" 3 "$work/v3"
echo "release_road: version 1 and 2 published and fetched on nginx; 10 publisher mistakes refused, the origin unchanged"
