#!/usr/bin/env bash
# The host end to end when the game logic cannot be loaded or entered, in the offline, editor
# simulation and host play modes, against servers on 127.0.0.1:
#   "Hotfix.dll" missing, its signature missing or made with another key: the launch ends, the
#   window closes, the module is never loaded, and the host says so (exit 1);
#   an entry point that is missing, throws or returns no task: the stage fails (exit 1) and the
#   window stays with the entry text;
#   an entry task already complete: the launch ends and the window closes.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"

start_launch_servers

# check_not_loaded PROJECT ERROR: the launch ended without the game logic, the window closed, and
# the host's closing line names the first error.
check_not_loaded() {
  local project=$1 error=$2
  test "$status" -eq 1 || fail "$project: exit $status, expected 1"
  grep -q "^error	.*$error" "$project.log" || fail "$project: no error line with \"$error\""
  grep -q '^error	热更新DLL未加载！$' "$project.log" || fail "$project: no \"热更新DLL未加载！\""
  ! grep -q '所有程序集（AOT + Hotfix）加载并初始化完成' "$project.log" || fail "$project: all assemblies claimed loaded"
  tail -n 1 "$project.log" | grep -q "^hotlaunch: the game logic never ran: .*$error" \
    || fail "$project: closing line $(tail -n 1 "$project.log")"
  ! grep -q 'module: entered' "$project.log" || fail "$project: the module ran"
  test "$(last_status "$project.trace")" = "正在加载游戏逻辑…" || fail "$project: last status $(last_status "$project.trace")"
  test "$(tail -n 1 "$project.trace")" = "window	closed" || fail "$project: the window was not closed"
}

# check_stage_failed PROJECT FRAGMENT: the entry stage failed, the window stayed.
check_stage_failed() {
  local project=$1 fragment=$2
  test "$status" -eq 1 || fail "$project: exit $status, expected 1"
  grep -q "^error	Unhandled exception in a fire-and-forget task: .*$fragment" "$project.log" \
    || fail "$project: no failure with \"$fragment\""
  test "$(last_status "$project.trace")" = "正在进入游戏…" || fail "$project: last status $(last_status "$project.trace")"
  ! grep -q '^window	closed' "$project.trace" || fail "$project: the window was closed"
}

check_completed() {
  local project=$1
  test "$status" -eq 0 || fail "$project: exit $status, expected 0"
  tail -n 1 "$project.log" | grep -Eq "^hotlaunch: entered the game(, package version 2026\.1\.[12]| \(the package has no version: editor simulation\))$" \
    || fail "$project: closing line $(tail -n 1 "$project.log")"
  test "$(grep -c 'completed module: entered' "$project.log")" -eq 1 || fail "$project: not entered once"
  test "$(tail -n 1 "$project.trace")" = "window	closed" || fail "$project: the window was not closed"
  ! grep -q '^error' "$project.log" || fail "$project: errors: $(grep '^error' "$project.log")"
  grep -q '^info	所有程序集（AOT + Hotfix）加载并初始化完成$' "$project.log" || fail "$project: no summary line"
}

# run_case MODE CASE MODULE SIGNATURE: one project of the case in the mode, run.
run_case() {
  local mode=$1 name=$2 module=$3 signature=$4
  project="$work/$mode-$name"
  stage "$work/stage-$mode-$name" "$module" "$signature"
  pack_options=()
  [ "$signature" = signed ] || pack_options=(--allow-refused-module)
  make_project "$project" "$mode" "$work/stage-$mode-$name" "$meta_port" "$content_port"
  run_project "$project" "$mode"
}

for mode in offline editor host; do
  run_case "$mode" missing none signed
  check_not_loaded "$project" "未能获取到 Hotfix.dll 资源对象！"
  run_case "$mode" stranger "$hotload_modules/GoodModule.so" stranger
  check_not_loaded "$project" "Hotfix.dll"
  run_case "$mode" throws "$hotload_modules/ThrowingModule.so" signed
  check_stage_failed "$project" "the game logic refused to start"
  run_case "$mode" completed "$hotload_modules/CompletedModule.so" signed
  check_completed "$project"
done
# The rest of the table in one play mode: the loading and entry code is the same in all.
run_case offline unsigned "$hotload_modules/GoodModule.so" unsigned
check_not_loaded "$project" "Hotfix.dll"
run_case offline noentry "$hotload_modules/NoEntryModule.so" signed
check_stage_failed "$project" "GameEntry"
run_case offline nottask "$hotload_modules/NonTaskModule.so" signed
check_stage_failed "$project" "GameEntry.EnterGame"
# The host mode did download the package before it failed.
grep -q 'Found total .* files that need download' "$work/host-completed.log" || fail "host mode downloaded nothing"
