#!/usr/bin/env bash
# The host end to end on 127.0.0.1:
#   a metadata server that is down until the second OK: two retry boxes, pressed through standard
#   input, and then the launch reaches the game logic (offline play mode);
#   host play mode with nothing left to download (the package is already in the sandbox's cache):
#   the whole road of the launch with its trace and launch events, and no download.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"

make_keys
make_web_root
content_root="$work/content"
mkdir -p "$content_root"
start_server content "$content_root"
server_pids+=("$content_pid")

# --- The metadata server is down until the second OK ---
# A port on which nothing listens: a server is started there and stopped again.
start_server probe "$web"
down_port=$probe_port
stop_server probe
stage "$work/stage-down" "$logic/Hotfix.dll"
project="$work/down"
make_project "$project" offline "$work/stage-down" "$down_port" "$content_port"
open_input
start_host "$project" "$project" "$work/input"
wait_for '^msgbox	请求入口数据失败：网络异常！$' "$project.trace" 1
echo >&3  # the first OK: the server is still down
wait_for '^msgbox	请求入口数据失败：网络异常！$' "$project.trace" 2
start_server meta "$web" "$down_port"
server_pids+=("$meta_pid")
echo >&3  # the second OK gets through
wait_host
exec 3>&-
test "$status" -eq 0 || fail "down-until-second-OK exited $status"
test "$(grep -c '^msgbox	' "$project.trace")" -eq 2 || fail "not two boxes: $(grep '^msgbox' "$project.trace")"
test "$(grep -c '^click	' "$project.trace")" -eq 2 || fail "not two presses"
test "$(grep -c '^warning	\[FetchMetadata\] 请求失败' "$project.log")" -eq 2 || fail "not two failed requests"
grep -q '\[GameEntry\] Hello from hotlaunch demo 1.0.0: the game logic is running (configuration 1.0.3' "$project.log" \
  || fail "the game logic was not entered with the metadata"
test "$(tail -n 1 "$project.trace")" = "window	closed" || fail "the window was not closed"

# --- Host play mode: a first launch downloads, the second has nothing to download ---
stage "$work/stage-host" "$logic/Hotfix.dll"
project="$work/cached"
make_project "$project" host "$work/stage-host" "$meta_port" "$content_port"
run_project "$project" host --sandbox "$work/cached-sandbox"
test "$status" -eq 0 || fail "the first host launch exited $status"
grep -q 'Found total 6 files that need download' "$project.log" || fail "the first launch did not download the six files"
rm "$work/cached-sandbox/launch-events.log"
run_project "$project" host --sandbox "$work/cached-sandbox"
test "$status" -eq 0 || fail "the second host launch exited $status"
grep -q '^info	Not found any download files !$' "$project.log" || fail "the second launch found files to download"
grep -E '^(splash|window|status|progress|msgbox)' "$project.trace" >"$work/road"
cat >"$work/expected-road" <<'ROAD'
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
progress	1
status	正在加载游戏逻辑…
status	正在进入游戏…
window	closed
ROAD
diff "$work/expected-road" "$work/road" || fail "the road of the cached launch differs"
# The launch events, as the trace shows them and as the shell's log keeps them (JSON with its
# non-ASCII characters escaped; the run's duration varies).
without_time() { sed 's|"renew_time_all":"[0-9.]* \\u79D2"|"renew_time_all":"<time> \\u79D2"|'; }
grep '^event	' "$project.trace" | cut -f 2- | without_time >"$work/events"
without_time <"$work/cached-sandbox/launch-events.log" >"$work/events-log"
cat >"$work/expected-events" <<'EVENTS'
client_renew	{"renew_tag":"\u8D44\u6E90\u66F4\u65B0\u521D\u59CB\u5316","renew_msg":"\u8D44\u6E90\u66F4\u65B0\u521D\u59CB\u5316\u6210\u529F"}
client_renew	{"renew_tag":"\u83B7\u53D6\u8D44\u6E90\u7248\u672C","renew_msg":"\u83B7\u53D6\u8D44\u6E90\u7248\u672C\u6210\u529F","renew_resource_version_name":"2026.1.2"}
client_renew	{"renew_tag":"\u8D44\u6E90\u66F4\u65B0\u5B8C\u6210","renew_time_all":"<time> \u79D2"}
client_version_check_renew	{"version_check_result":"\u5B8C\u6210\u66F4\u65B0"}
client_renew	{"renew_tag":"\u68C0\u6D4B\u66F4\u65B0\u6587\u4EF6","renew_msg":"\u6CA1\u6709\u8981\u66F4\u65B0\u8D44\u6E90"}
client_renew	{"renew_tag":"\u66F4\u65B0\u8D44\u6E90\u6E05\u5355","renew_msg":"\u66F4\u65B0\u8D44\u6E90\u6E05\u5355\u6210\u529F"}
EVENTS
diff "$work/expected-events" "$work/events-log" || fail "the launch events in launch-events.log differ"
diff "$work/expected-events" "$work/events" || fail "the launch events of the trace differ"
