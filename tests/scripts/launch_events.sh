#!/usr/bin/env bash
# The application's notifications through the host, end to end: a game logic that listens to the
# launcher's OnApplactionPause and OnApplactionQuit gets them in the order the host delivers them
# (standard-input lines "pause", "blur", "focus", "resume", "quit"), the quit once; SIGTERM also
# delivers the quit once before the host exits.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"

# The game logic's lines about the events, in order.
calls() { grep -o 'events module: OnApplaction.*' "$1" || true; }

make_keys
make_web_root
start_server meta "$web"
server_pids+=("$meta_pid")
stage "$work/stage" "$launcher_modules/EventsModule.so"
project="$work/events"
make_project "$project" offline "$work/stage" "$meta_port" "$meta_port"

# Notifications from standard input, once the game logic listens.
open_input
start_host "$project" "$project" "$work/input"
wait_for 'events module: entered' "$project.log"
# To the background, focus lost and regained, back to the foreground, and quit.
printf 'pause\nblur\nfocus\nresume\nquit\n' >&3
wait_host
exec 3>&-
test "$status" -eq 0 || fail "the quit ended the host with $status"
calls "$project.log" >"$work/calls"
cat >"$work/expected" <<'CALLS'
events module: OnApplactionPause(true)
events module: OnApplactionPause(true)
events module: OnApplactionPause(false)
events module: OnApplactionQuit
CALLS
diff "$work/expected" "$work/calls" || fail "the game logic heard other events"
! grep -q '^click	' "$project.trace" || fail "a notification was taken as a press"
! grep -q '^window	closed' "$project.trace" || fail "the window closed while the entry task runs"
test "$(last_status "$project.trace")" = "正在进入游戏…" || fail "the window does not show the entry text"

# SIGTERM: the quit notification, once, then the host exits as stopped by SIGTERM. Files of its own, so
# that the wait cannot see the first run's lines before this run has truncated them.
start_host "$project.term" "$project" /dev/null
wait_for 'events module: entered' "$project.term.log"
kill -TERM "$host_pid"
wait_host
test "$status" -eq 143 || fail "SIGTERM ended the host with $status, expected 143"
test "$(calls "$project.term.log")" = "events module: OnApplactionQuit" || fail "SIGTERM: $(calls "$project.term.log")"
grep -q '^warning	stopped by SIGTERM$' "$project.term.log" || fail "no interruption warning"
