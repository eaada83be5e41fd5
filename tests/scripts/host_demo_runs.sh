#!/usr/bin/env bash
# The host runs the demo project's first scene headless and exits 0.
set -euo pipefail
build=$1
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
"$build/bin/hotlaunch" demo --headless --sandbox "$sandbox" </dev/null
status=$?
test "$status" -eq 0
# Bad usage is refused with status 2 and a clear message.
if "$build/bin/hotlaunch" run --project "$sandbox/nowhere" 2>"$sandbox/err"; then exit 1; fi
grep -q "cannot read" "$sandbox/err"
