#!/usr/bin/env bash
# The demo launch end to end, headless in simulated time, against the embedded server: the whole
# road in host play mode, every retry box with --flaky, and the other play modes.
set -euo pipefail
build=$1
host="$build/bin/hotlaunch"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "demo_launch: $*" >&2; exit 1; }

# The road of one launch: three changed files, the game logic entered, the window closed.
"$host" demo --headless --fast --max-seconds 600 >"$out/trace" 2>"$out/log" </dev/null || fail "host mode exited $?"
# Progress by files comes at most once per frame, so files that finish in the same frame share a
# report: the steps between 0.5 and 0.75 are checked apart from the road.
grep -v '^status	正在下载资源  (' "$out/trace" | grep -E '^(splash|window|status|progress)' \
  | grep -vE '^progress	(0\.5|0\.5833333|0\.6666667)$' >"$out/road"
if grep -E '^progress	0\.[5-6]' "$out/trace" | grep -vqE '^progress	(0\.5|0\.5833333|0\.6666667)$'; then
  fail "a download progress step is not 0.5 + 0.25 x files done / 3"
fi
cat >"$out/expected" <<'ROAD'
splash	shown
status	正在初始化…
window	shown
splash	hidden
status	正在获取游戏配置…
progress	0.1
status	正在检查资源版本…
progress	0.2
status	正在更新资源清单…
progress	0.3
status	正在下载资源
progress	0.75
progress	1
status	正在加载游戏逻辑…
status	正在进入游戏…
window	closed
ROAD
diff "$out/expected" "$out/road" || fail "the road of the launch differs"
grep -q '^status	正在下载资源  (.*MB/4.79MB)$' "$out/trace" || fail "no download sizes shown"
grep -q 'Found total 3 files that need download ！' "$out/log" || fail "not three files"
grep -q '\[GameEntry\] Hello from hotlaunch demo' "$out/log" || fail "the game logic was not entered"
tail -n 1 "$out/log" | grep -q '^hotlaunch: entered the game, package version ' \
  || fail "closing line: $(tail -n 1 "$out/log")"
grep -q '所有程序集（AOT + Hotfix）加载并初始化完成' "$out/log" || fail "the assemblies line is missing"
test "$(grep -c 'LoadMetadataForAOTAssembly:.*mode:SuperSet ret:OK' "$out/log")" -eq 4 || fail "not four images"
test "$(grep -c '^event	client_renew	' "$out/trace")" -eq 6 || fail "not six client_renew events"
test -s "$build/demo-run/sandbox/launch-events.log" || fail "no launch-events.log"
# The app's built-in copy holds the files as they are, and none of their stored forms; `builtin`
# writes the same copy from the pack output.
builtin="$build/demo-run/StreamingAssets/hotlaunch/DefaultPackage"
test -f "$builtin/DefaultPackage.version" || fail "no built-in copy"
! ls "$builtin" | grep -E '\.(zst|delta)$' || fail "the built-in copy carries stored forms"
"$host" builtin --from "$build/demo-run/packed/v1" --package DefaultPackage --to "$out/builtin" >"$out/builtin.out" \
  || fail "builtin exited $?"
grep -q '^built-in copy of DefaultPackage 2026\.12\.1 in .*: [0-9]* files, .*; [1-9][0-9]* stored forms and deltas left out$' \
  "$out/builtin.out" || fail "builtin said: $(cat "$out/builtin.out")"
diff <(ls "$builtin") <(ls "$out/builtin") >/dev/null || fail "builtin wrote another copy than the demo's"

# Every retry box, pressed by the host itself, and then the same end.
"$host" demo --headless --fast --flaky --auto-ok 10 --max-seconds 600 >"$out/flaky" 2>/dev/null </dev/null \
  || fail "flaky run exited $?"
test "$(grep -c '^msgbox	' "$out/flaky")" -eq 5 || fail "flaky run did not show five boxes"
test "$(grep -c '^click	' "$out/flaky")" -eq 5 || fail "flaky run did not press five boxes"
grep -q '^window	closed$' "$out/flaky" || fail "flaky run did not close the window"

# A box nobody presses keeps the launch waiting until the time limit (exit 3).
set +e
"$host" demo --headless --fast --flaky --max-seconds 3 >/dev/null 2>"$out/unpressed.log" </dev/null
status=$?
set -e
test "$status" -eq 3 || fail "an unpressed box should end with 3, not $status"
tail -n 1 "$out/unpressed.log" | grep -Eq '^hotlaunch: the run reached its time limit of 3 s; (the launch waits at the box ".*": .*|the game was not entered)$' \
  || fail "unpressed box: closing line $(tail -n 1 "$out/unpressed.log")"
"$host" demo --help | grep -q -- '--max-seconds S .*300 s by default' || fail "demo --help names no default time limit"

# The other play modes reach the game logic too.
for mode in offline editor web; do
  "$host" demo --headless --fast --play-mode "$mode" --max-seconds 600 >"$out/$mode" 2>"$out/$mode.log" </dev/null \
    || fail "$mode exited $?"
  grep -q '\[GameEntry\] Hello' "$out/$mode.log" || fail "$mode did not enter the game logic"
done
grep -q 'Not found any download files !' "$out/offline.log" || fail "offline should have nothing to download"

# A second version whose entry crashes: two launches die in it, the third goes back to the app's
# built-in version, tells the shell, and gets into the game.
"$host" demo --headless --fast --crash-on-enter --max-seconds 120 >"$out/crash" 2>"$out/crash.log" </dev/null \
  || fail "the crash-on-enter demo exited $?"
test "$(grep -c '^hotlaunch demo: launch [0-9] crashed' "$out/crash.log")" -eq 2 || fail "not two crashed launches"
grep -q '\[Rollback\] version 2026.12.2 failed 2 launches in a row; back to version 2026.12.1' "$out/crash.log" \
  || fail "no rollback line"
grep -q '^client_rollback	{"rollback_bad_version":"2026.12.2","rollback_active_version":"2026.12.1","rollback_failed_attempts":"2"}$' \
  "$build/demo-run/sandbox/launch-events.log" || fail "no rollback event"
test "$(grep -c '\[GameEntry\] Hello' "$out/crash.log")" -eq 1 || fail "the game logic was not entered once"
# The terminal UI, on a pseudo-terminal of script(1): launch events as readable text, the game's
# log once the game logic runs, and the closing line after the screen is given back.
script -qfec "$host demo --fast --max-seconds 120" "$out/terminal" </dev/null >/dev/null 2>&1 \
  || fail "the terminal run exited $?"
grep -q 'event  client_renew  renew_tag: 资源更新完成' "$out/terminal" || fail "no readable launch event on the terminal"
! grep -q '\\u[0-9a-f]\{4\}' "$out/terminal" || fail "the terminal shows \\u escapes"
grep -q 'the game is running: its log' "$out/terminal" || fail "the terminal does not show the game's log"
grep -q 'info  \[GameEntry\] Hello from hotlaunch demo' "$out/terminal" || fail "the game's log line is not on the terminal"
grep -q $'\x1b\\[?1049lhotlaunch: entered the game, package version ' "$out/terminal" \
  || fail "no closing line after the terminal UI"
