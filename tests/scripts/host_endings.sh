#!/usr/bin/env bash
# How `hotlaunch run` ends, one row per ending: its exit code and the closing line on standard
# error that says how the launch went. Game projects made from the demo's resources, servers on
# 127.0.0.1, headless runs in simulated time.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"

start_launch_servers
# A web server that is gone: its port answers nothing, so the launch waits on a retry box.
start_server gone "$web"
stop_server gone
# A web server whose version file asks for a newer app.
forced_web="$work/forced-web"
cp -r "$web" "$forced_web"
printf '1.1.0' >"$forced_web/version/demo/Version.txt"
start_server forced "$forced_web"
server_pids+=("$forced_pid")

# check NAME STATUS CLOSING: the run's exit code and its closing line (a grep -E pattern).
check() {
  local name=$1 want=$2 closing=$3 log="$work/$1.log"
  test "$status" -eq "$want" || fail "$name: exit $status, expected $want; closing line: $(tail -n 1 "$log")"
  tail -n 1 "$log" | grep -Eq "^hotlaunch: $closing" || fail "$name: closing line \"$(tail -n 1 "$log")\", expected \"$closing\""
}

# project NAME MODE MODULE SIGNATURE [META_PORT]: a project of the case, staged and packed.
project() {
  local name=$1 mode=$2 module=$3 signature=$4 meta=${5:-$meta_port}
  stage "$work/stage-$name" "$module" "$signature"
  pack_options=()
  [ "$signature" = signed ] || pack_options=(--allow-refused-module)
  make_project "$work/$name" "$mode" "$work/stage-$name" "$meta" "$content_port"
}

# wait_for PATTERN FILE: until FILE has a line matching PATTERN, while the host runs.
wait_for() {
  for _ in $(seq 1200); do
    grep -q "$1" "$2" 2>/dev/null && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended while waiting for \"$1\""
    sleep 0.05
  done
  fail "timed out waiting for \"$1\" in $2"
}

# The endings that a run reaches by itself.
good="$hotload_modules/CompletedModule.so"
while IFS='|' read -r name mode module signature want closing; do
  [ -z "$name" ] && continue
  project "$name" "$mode" "$module" "$signature"
  case $name in
    no-publisher-key) sed -i "s|\"publisherKey\": \"$publisher_key\"|\"publisherKey\": \"\"|" "$work/$name/app.json" ;;
  esac
  run_project "$work/$name" "$mode"
  check "$name" "$want" "$closing"
done <<CASES
entered|host|$good|signed|0|entered the game, package version 2026\.1\.2$
stranger-key|offline|$good|stranger|1|the game logic never ran: .*Hotfix\.dll
signature-missing|offline|$good|unsigned|1|the game logic never ran: .*Hotfix\.dll
no-publisher-key|offline|$good|signed|1|the game logic never ran: .*Hotfix\.dll
entry-throws|offline|$hotload_modules/ThrowingModule.so|signed|1|the launch failed: .*the game logic refused to start
missing-module|offline|none|signed|1|the game logic never ran: Hotfix\.dll is not in the package
CASES

# Web play mode: the host serves the project's StreamingAssets on a loopback port of its own,
# and the web player reads its package from there.
project web-player offline "$good" signed
run_project "$work/web-player" web
check web-player 0 "entered the game, package version 2026\.1\.1$"

# Module bytes changed after signing: packed as a build would that forgot to sign again.
stage "$work/stage-changed" "$good" signed
printf 'rebuilt' >>"$work/stage-changed/Hotfix.dll"
pack_options=(--allow-refused-module)
make_project "$work/changed" offline "$work/stage-changed" "$meta_port" "$content_port"
run_project "$work/changed" offline
check changed 1 "the game logic never ran: .*Hotfix\.dll"

# A stage that fails: the patch window's template is gone.
project stage-failed offline "$good" signed
rm "$work/stage-failed/Resources/UI/UIPatch.json"
run_project "$work/stage-failed" offline
check stage-failed 1 "the launch failed: .*UI/UIPatch"

# A forced update opens the store and quits: the launch did its job.
project forced host "$good" signed "$forced_port"
run_project "$work/forced" host --auto-ok 1
check forced 0 "a forced update opened https://store\.example/hotlaunch-demo$"

# The time limit: the web server is gone and nobody presses OK.
project stuck host "$good" signed "$gone_port"
set +e
"$host" run --project "$work/stuck" --play-mode host --headless --fast --max-seconds 1 \
  >"$work/time-limit.trace" 2>"$work/time-limit.log" </dev/null
status=$?
set -e
check time-limit 3 "the run reached its time limit of 1 s$"

# Signals and a busy sandbox, against a run that waits on its retry box.
for signal in INT TERM; do
  "$host" run --project "$work/stuck" --play-mode host --headless --fast --max-seconds 120 \
    >"$work/$signal.trace" 2>"$work/$signal.log" </dev/null &
  host_pid=$!
  wait_for '^msgbox	' "$work/$signal.trace"
  if [ "$signal" = INT ]; then
    set +e
    "$host" run --project "$work/stuck" --play-mode host --headless --fast --no-wait \
      >"$work/busy.trace" 2>"$work/busy.log" </dev/null
    status=$?
    set -e
    check busy 4 ".*--no-wait"
  fi
  kill "-$signal" "$host_pid"
  set +e
  wait "$host_pid"
  status=$?
  set -e
  host_pid=
  case $signal in
    INT) check INT 130 "stopped by SIGINT$" ;;
    TERM) check TERM 143 "stopped by SIGTERM$" ;;
  esac
done
