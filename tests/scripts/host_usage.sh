#!/usr/bin/env bash
# The host refuses bad usage with status 2 and a clear message.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
host="$build/bin/hotlaunch"

expect_usage() {
  local pattern=$1
  shift
  set +e
  "$host" "$@" 2>"$scratch/err" >/dev/null </dev/null
  local status=$?
  set -e
  test "$status" -eq 2 || { echo "expected status 2 from: $*, got $status" >&2; exit 1; }
  grep -q "$pattern" "$scratch/err" || { echo "expected \"$pattern\" from: $*" >&2; cat "$scratch/err" >&2; exit 1; }
}

expect_usage "cannot read" run --project "$scratch/nowhere"
expect_usage "unknown option" run --project "$scratch" --colour
expect_usage "must be editor, offline, host or web" run --project "$scratch" --play-mode fast
expect_usage "unknown verb" launch
mkdir -p "$scratch/project"
echo '{"device": {"width": "wide"}}' >"$scratch/project/app.json"
expect_usage "app.json" run --project "$scratch/project"
