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

# The closing line: the last line on standard error but what qemu-user adds about the signal a
# crashed process died of.
closing_line() { grep -v '^qemu: ' "$1" | tail -n 1; }

# check NAME STATUS CLOSING: the run's exit code and its closing line (a grep -E pattern).
check() {
  local name=$1 want=$2 closing=$3 log="$work/$1.log"
  test "$status" -eq "$want" || fail "$name: exit $status, expected $want; closing line: $(closing_line "$log")"
  closing_line "$log" | grep -Eq "^hotlaunch: $closing" || fail "$name: closing line \"$(closing_line "$log")\", expected \"$closing\""
  echo "$name: exit $status: $(closing_line "$log")"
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

# A session-long game: its entry never returns. With --until-healthy the run ends once the
# launch journal holds the version as good on this device.
project session host "$launcher_modules/StayingModule.so" signed
run_project "$work/session" host --until-healthy
check session 0 "version 2026\.1\.2 is good on this device: the game logic reported itself healthy$"
grep -q '^info	staying module: reported healthy$' "$work/session.log" || fail "session: the game logic did not run"

# A native crash in the game logic: the closing line names it, and the process ends with the
# signal (128 + its number in a shell).
project segfault offline "$launcher_modules/FaultingModule.so" signed
run_project "$work/segfault" offline
check segfault 139 "the game logic of package version 2026\.1\.1 crashed: SIGSEGV \(invalid memory access\); the process ends with the signal$"
project abort offline "$launcher_modules/AbortingModule.so" signed
run_project "$work/abort" offline
check abort 134 "the game logic of package version 2026\.1\.1 crashed: SIGABRT \(abort\); the process ends with the signal$"

# The time limit: the web server is gone and nobody presses OK. It counts from the start of the
# process, so the box may or may not have come up within it.
project stuck host "$good" signed "$gone_port"
set +e
"$host" run --project "$work/stuck" --play-mode host --headless --fast --max-seconds 1 \
  >"$work/time-limit.trace" 2>"$work/time-limit.log" </dev/null
status=$?
set -e
check time-limit 3 "the run reached its time limit of 1 s; (the launch waits at the box \"请求入口数据失败：网络异常！\": the app metadata http://127\.0\.0\.1:$gone_port/app/metadata.* was not read: .*|the game was not entered)$"

# Frame counts and quits before the game was entered are no success.
set +e
"$host" run --project "$work/stuck" --play-mode host --headless --fast --max-seconds "$hang_guard" --frames 3 \
  >"$work/frames-before-entry.trace" 2>"$work/frames-before-entry.log" </dev/null
status=$?
set -e
check frames-before-entry 3 "stopped after 3 frames, as asked; (the launch waits at the box .*|the game was not entered)$"
set +e
printf 'quit\n' | "$host" run --project "$work/stuck" --play-mode host --headless --fast --max-seconds "$hang_guard" \
  >"$work/quit-before-entry.trace" 2>"$work/quit-before-entry.log"
status=$?
set -e
check quit-before-entry 1 "the application quit before the game was entered(; the launch waits at the box .*)?$"

# A publisher's mistake on the server (the release signed with another key): the closing line
# names the box the launch waits at and why.
project stranger-release host "$good" stranger
rm -rf "$content_root/stranger-release"
"$host" pack --package DefaultPackage --version 2026.1.2 --input "$work/stage-stranger-release" \
  --output "$content_root/stranger-release/patch/demo/$remote_version/StreamingAssets/hotlaunch/DefaultPackage" \
  --key "$work/other-keys/publisher.key" >/dev/null 2>&1
"$host" run --project "$work/stranger-release" --play-mode host --headless --fast --max-seconds "$hang_guard" \
  >"$work/stranger-release.trace" 2>"$work/stranger-release.log" </dev/null &
host_pid=$!
wait_for '^msgbox	' "$work/stranger-release.trace"
kill -TERM "$host_pid"
set +e
wait "$host_pid"
status=$?
set -e
host_pid=
check stranger-release 143 "stopped by SIGTERM; the launch waits at the box \"Failed to update game assets, please try again!\": the (package version|manifest of version 2026\.1\.2) was not taken: .*"

# Signals, a busy sandbox and a wait for the sandbox's lock, against a run that waits on its
# retry box.
for signal in INT TERM HUP; do
  "$host" run --project "$work/stuck" --play-mode host --headless --fast --max-seconds "$hang_guard" \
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
    # The time limit counts the wait for the lock.
    set +e
    started=$SECONDS
    "$host" run --project "$work/stuck" --play-mode host --headless --fast --max-seconds 2 \
      >"$work/lock-wait.trace" 2>"$work/lock-wait.log" </dev/null
    status=$?
    set -e
    echo "lock wait: --max-seconds 2 ended after $((SECONDS - started)) s"
    check lock-wait 3 "the run reached its time limit of 2 s, waiting for another process to release the sandbox's package cache$"
  fi
  kill "-$signal" "$host_pid"
  set +e
  wait "$host_pid"
  status=$?
  set -e
  host_pid=
  box='; the launch waits at the box "请求入口数据失败：网络异常！": the app metadata .* was not read: .*'
  case $signal in
    INT) check INT 130 "stopped by SIGINT$box" ;;
    TERM) check TERM 143 "stopped by SIGTERM$box" ;;
    HUP) check HUP 129 "stopped by SIGHUP$box" ;;
  esac
done

# A main thread that never comes back (blocked in a read that signals do not end): the time
# limit and SIGTERM still end the run, with the closing line last.
project blocked offline "$launcher_modules/StuckModule.so" signed
set +e
"$host" run --project "$work/blocked" --play-mode offline --headless --fast --max-seconds 2 \
  >"$work/blocked-limit.trace" 2>"$work/blocked-limit.log" </dev/null
status=$?
set -e
check blocked-limit 3 "the run reached its time limit of 2 s; the host did not end the run by itself, so the watchdog did$"
"$host" run --project "$work/blocked" --play-mode offline --headless --fast --max-seconds "$hang_guard" \
  >"$work/blocked-term.trace" 2>"$work/blocked-term.log" </dev/null &
host_pid=$!
wait_for 'stuck module: blocking the main thread' "$work/blocked-term.log"
kill -TERM "$host_pid"
set +e
wait "$host_pid"
status=$?
set -e
host_pid=
check blocked-term 143 "stopped by SIGTERM; the host did not end the run by itself, so the watchdog did$"

# FIFOs planted in the sandbox where the host opens files: whatever the open does with them, the
# run ends within its limit (and its grace) or by SIGTERM, with its closing line last.
project planted host "$good" signed
for target in prefs.json hotlaunch/DefaultPackage/launch.journal launch-events.log; do
  rm -rf "$work/planted/.sandbox"
  mkdir -p "$work/planted/.sandbox/hotlaunch/DefaultPackage"
  mkfifo "$work/planted/.sandbox/$target"
  name="planted-$(basename "$target")"
  set +e
  "$host" run --project "$work/planted" --play-mode host --headless --fast --max-seconds 4 \
    >"$work/$name.trace" 2>"$work/$name.log" </dev/null
  status=$?
  set -e
  case $status in
    0) check "$name" 0 "entered the game, package version 2026\.1\.2$" ;;
    *) check "$name" 3 "the run reached its time limit of 4 s" ;;
  esac
done
rm -rf "$work/planted/.sandbox"
mkdir -p "$work/planted/.sandbox"
mkfifo "$work/planted/.sandbox/prefs.json"
"$host" run --project "$work/planted" --play-mode host --headless --fast --max-seconds "$hang_guard" \
  >"$work/planted-term.trace" 2>"$work/planted-term.log" </dev/null &
host_pid=$!
# The host is under way once it holds the sandbox's lock.
for _ in $(seq 1200); do
  grep -q '^[0-9]' "$work/planted/.sandbox/hotlaunch/cache.lock" 2>/dev/null && break
  sleep 0.05
done
kill -TERM "$host_pid"
set +e
wait "$host_pid"
status=$?
set -e
host_pid=
case $status in
  0) check planted-term 0 "entered the game" ;;
  *) check planted-term 143 "stopped by SIGTERM" ;;
esac
