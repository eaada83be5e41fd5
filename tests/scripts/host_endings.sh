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

# run_case NAME PROJECT MODE SECONDS [OPTION...]: run_host of work/PROJECT, its trace and standard
# error in work/NAME.trace and work/NAME.log.
run_case() { run_host "$work/$1" "$work/$2" "${@:3}"; }

# start_case NAME PROJECT MODE: the same run in the background, within the hang guard (host_pid).
start_case() { start_host "$work/$1" "$work/$2" /dev/null --play-mode "$3"; }

# stop_case SIGNAL: sends the run in the background SIGNAL and waits for it; its exit code in status.
stop_case() {
  kill "-$1" "$host_pid"
  wait_host
}

# The endings that a run reaches by itself: the project's mode, the mode it runs in and its
# options. Web play mode: the host serves the project's StreamingAssets on a loopback port of its
# own, and the web player reads its package from there. A forced update opens the store and quits:
# the launch did its job. A session-long game's entry never returns: with --until-healthy the run
# ends once the launch journal holds the version as good on this device. A native crash in the
# game logic: the closing line names it, and the process ends with the signal (128 + its number in
# a shell).
good="$hotload_modules/CompletedModule.so"
while IFS='|' read -r name mode module signature run options want closing; do
  [ -z "$name" ] && continue
  meta=$meta_port
  [ "$name" = forced ] && meta=$forced_port
  project "$name" "$mode" "$module" "$signature" "$meta"
  case $name in
    no-publisher-key) sed -i "s|\"publisherKey\": \"$publisher_key\"|\"publisherKey\": \"\"|" "$work/$name/app.json" ;;
    stage-failed) rm "$work/$name/Resources/UI/UIPatch.json" ;;  # the patch window's template is gone
  esac
  # shellcheck disable=SC2086 # the row's options, word by word
  run_case "$name" "$name" "$run" "$hang_guard" $options
  check "$name" "$want" "$closing"
done <<CASES
entered|host|$good|signed|host||0|entered the game, package version 2026\.1\.2$
stranger-key|offline|$good|stranger|offline||1|the game logic never ran: .*Hotfix\.dll
signature-missing|offline|$good|unsigned|offline||1|the game logic never ran: .*Hotfix\.dll
no-publisher-key|offline|$good|signed|offline||1|the game logic never ran: .*Hotfix\.dll
entry-throws|offline|$hotload_modules/ThrowingModule.so|signed|offline||1|the launch failed: .*the game logic refused to start
missing-module|offline|none|signed|offline||1|the game logic never ran: Hotfix\.dll is not in the package
web-player|offline|$good|signed|web||0|entered the game, package version 2026\.1\.1$
stage-failed|offline|$good|signed|offline||1|the launch failed: .*UI/UIPatch
forced|host|$good|signed|host|--auto-ok 1|0|a forced update opened https://store\.example/hotlaunch-demo$
session|host|$launcher_modules/StayingModule.so|signed|host|--until-healthy|0|version 2026\.1\.2 is good on this device: the game logic reported itself healthy$
segfault|offline|$launcher_modules/FaultingModule.so|signed|offline||139|the game logic of package version 2026\.1\.1 crashed: SIGSEGV \(invalid memory access\); the process ends with the signal$
abort|offline|$launcher_modules/AbortingModule.so|signed|offline||134|the game logic of package version 2026\.1\.1 crashed: SIGABRT \(abort\); the process ends with the signal$
CASES
grep -q '^info	staying module: reported healthy$' "$work/session.log" || fail "session: the game logic did not run"

# Module bytes changed after signing: packed as a build would that forgot to sign again.
stage "$work/stage-changed" "$good" signed
printf 'rebuilt' >>"$work/stage-changed/Hotfix.dll"
pack_options=(--allow-refused-module)
make_project "$work/changed" offline "$work/stage-changed" "$meta_port" "$content_port"
run_case changed changed offline "$hang_guard"
check changed 1 "the game logic never ran: .*Hotfix\.dll"

# The time limit: the web server is gone and nobody presses OK. It counts from the start of the
# process, so the box may or may not have come up within it.
project stuck host "$good" signed "$gone_port"
run_case time-limit stuck host 1
check time-limit 3 "the run reached its time limit of 1 s; (the launch waits at the box \"请求入口数据失败：网络异常！\": the app metadata http://127\.0\.0\.1:$gone_port/app/metadata.* was not read: .*|the game was not entered)$"

# Frame counts and quits before the game was entered are no success.
run_case frames-before-entry stuck host "$hang_guard" --frames 3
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
start_case stranger-release stranger-release host
wait_for '^msgbox	' "$work/stranger-release.trace"
stop_case TERM
check stranger-release 143 "stopped by SIGTERM; the launch waits at the box \"Failed to update game assets, please try again!\": the (package version|manifest of version 2026\.1\.2) was not taken: .*"

# Signals, a busy sandbox and a wait for the sandbox's lock, against a run that waits on its
# retry box.
for signal in INT TERM HUP; do
  start_case "$signal" stuck host
  wait_for '^msgbox	' "$work/$signal.trace"
  if [ "$signal" = INT ]; then
    run_case busy stuck host "$hang_guard" --no-wait
    check busy 4 ".*--no-wait"
    # The time limit counts the wait for the lock.
    started=$SECONDS
    run_case lock-wait stuck host 2
    echo "lock wait: --max-seconds 2 ended after $((SECONDS - started)) s"
    check lock-wait 3 "the run reached its time limit of 2 s, waiting for another process to release the sandbox's package cache$"
  fi
  stop_case "$signal"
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
run_case blocked-limit blocked offline 2
check blocked-limit 3 "the run reached its time limit of 2 s; the host did not end the run by itself, so the watchdog did$"
start_case blocked-term blocked offline
wait_for 'stuck module: blocking the main thread' "$work/blocked-term.log"
stop_case TERM
check blocked-term 143 "stopped by SIGTERM; the host did not end the run by itself, so the watchdog did$"

# FIFOs planted in the sandbox where the host opens files: whatever the open does with them, the
# run ends within its limit (and its grace) or by SIGTERM, with its closing line last.
project planted host "$good" signed
for target in prefs.json hotlaunch/DefaultPackage/launch.journal launch-events.log; do
  rm -rf "$work/planted/.sandbox"
  mkdir -p "$work/planted/.sandbox/hotlaunch/DefaultPackage"
  mkfifo "$work/planted/.sandbox/$target"
  name="planted-$(basename "$target")"
  run_case "$name" planted host 4
  case $status in
    0) check "$name" 0 "entered the game, package version 2026\.1\.2$" ;;
    *) check "$name" 3 "the run reached its time limit of 4 s" ;;
  esac
done
rm -rf "$work/planted/.sandbox"
mkdir -p "$work/planted/.sandbox"
mkfifo "$work/planted/.sandbox/prefs.json"
start_case planted-term planted host
# The host is under way once it holds the sandbox's lock.
wait_for '^[0-9]' "$work/planted/.sandbox/hotlaunch/cache.lock"
stop_case TERM
case $status in
  0) check planted-term 0 "entered the game" ;;
  *) check planted-term 143 "stopped by SIGTERM" ;;
esac
