#!/usr/bin/env bash
# The command line of every verb: --help on standard output with status 0, --version, and bad
# usage refused with status 2, a clear message and the verb's usage on standard error.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
host="$build/bin/hotlaunch"

fail() {
  echo "host_usage.sh: $*" >&2
  exit 1
}

# expect STATUS USAGE PATTERN ARGS...: the status, and PATTERN on standard error (status 2) or
# standard output (status 0); with USAGE "usage", the verb's usage follows the error (the errors
# that the command line itself shows; a project that cannot be read is found later).
expect() {
  local want=$1 usage=$2 pattern=$3
  shift 3
  set +e
  "$host" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
  local status=$?
  set -e
  test "$status" -eq "$want" || fail "expected status $want from: $*, got $status: $(cat "$scratch/err")"
  local stream="$scratch/err"
  [ "$want" -eq 0 ] && stream="$scratch/out"
  grep -q -- "$pattern" "$stream" || fail "expected \"$pattern\" from: $*; got: $(cat "$stream")"
  if [ "$usage" = usage ]; then
    grep -q "^Usage: hotlaunch" "$scratch/err" || fail "no usage on standard error from: $*"
  fi
}

mkdir -p "$scratch/project" "$scratch/input"
echo '{"device": {"width": "wide"}}' >"$scratch/project/app.json"
mkdir -p "$scratch/plain"
echo "{}" >"$scratch/plain/app.json"

# Every verb answers --help on standard output, one line per option.
for verb in run demo pack verify publish ls diff keygen sign fetch serve; do
  expect 0 - "^Usage: hotlaunch $verb" "$verb" --help
done
expect 0 - "^hotlaunch [0-9]*\.[0-9]*\.[0-9]*$" --version
expect 0 - "^  pack " --help

while IFS='|' read -r usage pattern args; do
  [ -z "$pattern" ] && continue
  # shellcheck disable=SC2086
  expect 2 "$usage" "$pattern" $args
done <<CASES
-|cannot read|run --project $scratch/nowhere
usage|--colour|run --project $scratch --colour
usage|editor|run --project $scratch --play-mode fast
usage|--project is required|run
usage|--max-seconds|run --project $scratch --max-seconds 0
usage|--auto-ok|run --project $scratch --auto-ok -1
usage|--auto-ok|run --project $scratch --auto-ok lots
usage|launch|launch
-|app.json|run --project $scratch/project
-|the keys are size, width, height|run --project $scratch/plain --device colour=red
usage|--version is required|pack --package P --input $scratch/input --output $scratch/out
usage|--sequence|pack --package P --version 1 --input $scratch/input --output $scratch/out --sequence 0
usage|--input|pack --package P --version 1 --input $scratch/nowhere --output $scratch/out
usage|--port|serve --root $scratch --port 70000
usage|--jobs|fetch --package P --from http://127.0.0.1:1 --sandbox $scratch/s --allow-unsigned --jobs 0
usage|--key or --allow-unsigned|fetch --package P --from http://127.0.0.1:1 --sandbox $scratch/s
usage|file is required|sign --key $scratch/key
usage|--out is required|keygen
CASES
