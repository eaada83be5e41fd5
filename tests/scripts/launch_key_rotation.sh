#!/usr/bin/env bash
# A launch after the publisher's key was rotated, end to end on 127.0.0.1: an app built with key K1
# (app.json lists its keys) enters the game of a release signed by K1; after the K1 to K2 statement
# is published beside the releases it enters a release whose manifest and module K2 signed; a
# release signed by K1 after that is refused as signed by a retired key.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"

start_launch_servers
k2="$work/other-keys"
project="$work/rotated"
stage "$work/stage-k1" "$logic/Hotfix.dll" signed
make_project "$project" host "$work/stage-k1" "$meta_port" "$content_port"
# The app trusts a list of keys: K1 alone.
sed -i "s|\"publisherKey\": \"$publisher_key\"|\"publisherKey\": [\"$publisher_key\"]|" "$project/app.json"
grep -q "\"publisherKey\": \[\"$publisher_key\"\]" "$project/app.json" || fail "app.json does not list the key"
folder="$content_root/rotated/patch/demo/$remote_version/StreamingAssets/hotlaunch/DefaultPackage"

closing() { tail -n 1 "$project.log"; }
run_project "$project" host
[ "$status" -eq 0 ] || fail "K1's release: exit $status: $(closing)"
closing | grep -q 'entered the game, package version 2026\.1\.2$' || fail "K1's release: $(closing)"

# The rotation, then a release signed by K2 (its module too).
"$host" rotate-key --old "$work/keys/publisher.key" --new "$k2/publisher.pub" --out "$folder/DefaultPackage.keys" >/dev/null
stage "$work/stage-k2" "$logic/Hotfix.dll" stranger
"$host" pack --package DefaultPackage --version 2026.1.3 --input "$work/stage-k2" --output "$folder" \
  --key "$k2/publisher.key" >/dev/null
run_project "$project" host
[ "$status" -eq 0 ] || fail "K2's release: exit $status: $(closing)"
closing | grep -q 'entered the game, package version 2026\.1\.3$' || fail "K2's release: $(closing)"
grep -q 'is replaced by' "$project.log" || fail "no line says the key was replaced: $(cat "$project.log")"

# K1 signs again: refused as a retired key's release.
"$host" pack --package DefaultPackage --version 2026.1.4 --input "$work/stage-k1" --output "$folder" \
  --key "$work/keys/publisher.key" >/dev/null
set +e
"$host" run --project "$project" --play-mode host --headless --fast --max-seconds 10 \
  >"$project.trace" 2>"$project.log" </dev/null
status=$?
set -e
[ "$status" -ne 0 ] || fail "K1's later release: exit 0: $(closing)"
grep -q 'which a key rotation retired' "$project.log" || fail "K1's later release was not refused as retired: $(closing)"
echo "launch_key_rotation: K1's release, K2's after the rotation, and K1's later release refused"
