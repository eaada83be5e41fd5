#!/usr/bin/env bash
# The launch road with game logic in Lua, end to end through `hotlaunch run`, beside the native
# road on the same projects:
#   a Lua GameEntry (source or precompiled) is entered and awaited with the same trace, events and
#   log lines as the native module of the same behaviour, in the offline and host play modes;
#   a failing Lua logic ends as the native one does: a tampered bundle is never loaded (exit 1,
#   window closed), a missing "GameEntry" or an error in EnterGame fails the stage (exit 1) with
#   the same error line as the native module, an endless loop is stopped by the budget;
#   with "codePolicy": "interpreted" a native module is refused (exit 1) and a bundle runs.
set -euo pipefail
build=$1
source=$2
# shellcheck source=launch_project.bash
. "$(dirname "$0")/launch_project.bash"

start_launch_servers

# lua_module NAME ENTRY_BODY: a folder of Lua logic whose main.lua returns the given table, and its
# bundle NAME.bundle (NAME.precompiled.bundle precompiled).
lua_module() {
  local name=$1 body=$2
  mkdir -p "$work/lua/$name"
  printf '%s\n' "$body" >"$work/lua/$name/main.lua"
  "$host" bundle --input "$work/lua/$name" --output "$work/lua/$name.bundle" >/dev/null
  "$host" bundle --input "$work/lua/$name" --output "$work/lua/$name.precompiled.bundle" --precompile >/dev/null
}

# The twins of the native test modules GoodModule, NoEntryModule, ThrowingModule, CompletedModule.
lua_module good '
local GameEntry = {}
function GameEntry.EnterGame()
  LogUtil.Log("good module: entered")
  tasks.Delay(1.0)
  LogUtil.Log("good module: finished")
end
return { GameEntry = GameEntry }'
lua_module noentry '
return { GameApp = { EnterGame = function() end }, ["Game.GameEntry"] = { EnterGame = function() end } }'
lua_module throws '
return { GameEntry = { EnterGame = function() error("the game logic refused to start", 0) end } }'
lua_module completed '
return { GameEntry = { EnterGame = function() LogUtil.Log("completed module: entered") end } }'
lua_module loops '
return { GameEntry = { EnterGame = function() while true do pcall(function() while true do end end) end end } }'
# What Lua runs where no hook reaches, and a fault of the linked Lua release: each ends the launch
# with a clear error.
lua_module handler '
local function loop() while true do end end
return { GameEntry = { EnterGame = function() xpcall(loop, loop) end } }'
lua_module closes '
local function EnterGame()
  local previous
  for i = 1, 30000 do
    local before = previous
    local co = coroutine.create(function()
      local pending <close> = setmetatable({}, { __close = function() if before then assert(coroutine.close(before)) end end })
      coroutine.yield()
    end)
    coroutine.resume(co)
    previous = co
  end
  assert(coroutine.close(previous))
end
return { GameEntry = { EnterGame = EnterGame } }'

run_case() {
  local mode=$1 name=$2 module=$3 signature=${4:-signed}
  project="$work/$mode-$name"
  stage "$work/stage-$mode-$name" "$module" "$signature"
  make_project "$project" "$mode" "$work/stage-$mode-$name" "$meta_port" "$content_port"
  run_project "$project" "$mode"
}

# The trace without what differs with the module's size or the timing of a run: the download's
# sizes, its progress by files (files finish in one frame or in several), and the durations in
# the end-of-run events.
steady_trace() {
  grep -Ev '^status	正在下载资源  \(|^progress	0\.(5|6|7)' "$1" \
    | sed -E 's/"renew_time(_all)?":"[^"]*"/"renew_time\1":"-"/g; s/"renew_resource_size":"[0-9]*"/"renew_resource_size":"-"/'
}

for mode in offline host; do
  run_case "$mode" native-good "$hotload_modules/GoodModule.so"
  test "$status" -eq 0 || fail "$mode native-good: exit $status"
  for variant in good good.precompiled; do
    run_case "$mode" "lua-$variant" "$work/lua/$variant.bundle"
    test "$status" -eq 0 || fail "$mode lua-$variant: exit $status: $(grep '^error' "$project.log" || true)"
    diff <(steady_trace "$work/$mode-native-good.trace") <(steady_trace "$project.trace") >"$work/trace.diff" \
      || fail "$mode lua-$variant: the trace differs from the native road's: $(cat "$work/trace.diff")"
    diff <(grep -v 'LoadMetadataForAOTAssembly\|the game logic is loaded by the' "$work/$mode-native-good.log" | sort) \
      <(grep -v 'LoadMetadataForAOTAssembly\|the game logic is loaded by the' "$project.log" | sort) >"$work/log.diff" \
      || fail "$mode lua-$variant: the log differs from the native road's: $(cat "$work/log.diff")"
    grep -q '^info	Hotfix.dll: the game logic is loaded by the Lua backend$' "$project.log" \
      || fail "$mode lua-$variant: the log does not name the Lua backend"
    grep -q '^info	Hotfix.dll: the game logic is loaded by the native backend$' "$work/$mode-native-good.log" \
      || fail "$mode native-good: the log does not name the native backend"
    grep -q '^info	good module: finished$' "$project.log" || fail "$mode lua-$variant: the entry task did not finish"
  done
done

# Failures end as the native module's do, with the same error line.
check_same_failure() {
  local native=$1 lua=$2 fragment=$3
  test "$(grep -c "^error	Unhandled exception in a fire-and-forget task: .*$fragment" "$lua.log")" -eq 1 \
    || fail "$lua: no failure with \"$fragment\": $(grep '^error' "$lua.log" || true)"
  test "$(last_status "$lua.trace")" = "正在进入游戏…" || fail "$lua: last status $(last_status "$lua.trace")"
  # The traceback stays in the log: the last line is the host's closing line.
  tail -n 1 "$lua.log" | grep -q '^hotlaunch: the launch failed: ' || fail "$lua: last line \"$(tail -n 1 "$lua.log")\""
  ! grep -q '^window	closed' "$lua.trace" || fail "$lua: the window was closed"
  if [ -n "$native" ]; then
    diff <(grep '^error' "$native.log") <(grep '^error' "$lua.log") >/dev/null \
      || fail "$lua: error lines differ from the native module's: $(grep '^error' "$native.log") / $(grep '^error' "$lua.log")"
  fi
}

run_case offline native-noentry "$hotload_modules/NoEntryModule.so"
# Each failing bundle, the native case whose failure it matches (if any) and its error's fragment.
while IFS='|' read -r name bundle native fragment; do
  run_case offline "$name" "$work/lua/$bundle"
  test "$status" -eq 1 || fail "$name: exit $status"
  check_same_failure "${native:+$work/offline-$native}" "$project" "$fragment"
done <<'CASES'
lua-noentry|noentry.bundle|native-noentry|type "GameEntry" not found in module "Hotfix.dll"
lua-throws|throws.precompiled.bundle||GameEntry.EnterGame threw: the game logic refused to start
lua-loops|loops.bundle||in one call from the host
lua-handler|handler.bundle||in one call from the host
lua-closes|closes.bundle||coroutines closed within closes nest more than 100 deep
CASES
grep -q 'stack traceback:' "$work/offline-lua-throws.log" || fail "lua-throws: no Lua traceback in the log"

run_case offline lua-completed "$work/lua/completed.bundle"
test "$status" -eq 0 || fail "lua-completed: exit $status"
test "$(grep -c '^info	completed module: entered$' "$project.log")" -eq 1 || fail "lua-completed: not entered once"
test "$(tail -n 1 "$project.trace")" = "window	closed" || fail "lua-completed: the window was not closed"

# A bundle changed after it was signed is never loaded.
stage "$work/stage-tampered" "$work/lua/good.bundle" signed
printf 'X' | dd of="$work/stage-tampered/Hotfix.dll" bs=1 seek=40 conv=notrunc status=none
project="$work/offline-lua-tampered"
pack_options=(--allow-refused-module)
make_project "$project" offline "$work/stage-tampered" "$meta_port" "$content_port"
pack_options=()
run_project "$project" offline
test "$status" -eq 1 || fail "lua-tampered: exit $status, expected 1: the game logic never ran"
grep -q '^error	Hotfix.dll failed signature verification' "$project.log" || fail "lua-tampered: no verification error"
grep -q '^error	热更新DLL未加载！$' "$project.log" || fail "lua-tampered: no \"热更新DLL未加载！\""
! grep -q 'good module: entered' "$project.log" || fail "lua-tampered: the module ran"

# The store policy: only interpreted logic. A native module is refused before it is mapped.
interpreted() { sed -i 's|"publisherKey"|"codePolicy": "interpreted",\n  "publisherKey"|' "$1/app.json"; }
# run_interpreted NAME MODULE: an offline project of MODULE under that policy, run (project names it).
run_interpreted() {
  project="$work/offline-policy-$1"
  stage "$work/stage-policy-$1" "$2"
  make_project "$project" offline "$work/stage-policy-$1" "$meta_port" "$content_port"
  interpreted "$project"
  run_project "$project" offline
}
run_interpreted native "$hotload_modules/GoodModule.so"
test "$status" -eq 1 || fail "policy-native: exit $status, expected 1"
grep -q '^error	Unhandled exception in a fire-and-forget task: Hotfix.dll is refused by the code policy "interpreted"' \
  "$project.log" || fail "policy-native: no refusal: $(grep '^error' "$project.log" || true)"
! grep -q 'good module: entered' "$project.log" || fail "policy-native: the native module ran"
test "$(last_status "$project.trace")" = "正在加载游戏逻辑…" || fail "policy-native: last status $(last_status "$project.trace")"

# Precompiled Lua is bytecode, which Lua does not verify: refused too, before it runs.
run_interpreted bytecode "$work/lua/good.precompiled.bundle"
test "$status" -eq 1 || fail "policy-bytecode: exit $status, expected 1"
grep -q '^error	Unhandled exception in a fire-and-forget task: Hotfix.dll is refused by the code policy "interpreted": its module "main" is precompiled Lua bytecode' \
  "$project.log" || fail "policy-bytecode: no refusal: $(grep '^error' "$project.log" || true)"
! grep -q 'good module: entered' "$project.log" || fail "policy-bytecode: the precompiled module ran"

run_interpreted lua "$work/lua/good.bundle"
test "$status" -eq 0 || fail "policy-lua: exit $status: $(grep '^error' "$project.log" || true)"
grep -q '^info	good module: finished$' "$project.log" || fail "policy-lua: the Lua module did not run"

# A bad policy is a usage error, before anything runs.
sed -i 's|"codePolicy": "interpreted"|"codePolicy": "bytecode"|' "$project/app.json"
run_project "$project" offline
test "$status" -eq 2 || fail "bad policy: exit $status, expected 2"
grep -q 'codePolicy must be "any" or "interpreted"' "$project.log" || fail "bad policy: no clear error"
# The demo with its logic in Lua: the same road as the native demo, under the policy "interpreted".
road() { grep -E '^(splash|window|status)' "$1" | grep -v '^status	正在下载资源  ('; }
"$host" demo --headless --fast --max-seconds 120 >"$work/demo-native.trace" 2>"$work/demo-native.log" </dev/null \
  || fail "native demo exited $?"
"$host" demo --logic lua --headless --fast --max-seconds 120 >"$work/demo-lua.trace" 2>"$work/demo-lua.log" </dev/null \
  || fail "Lua demo exited $?: $(grep '^error' "$work/demo-lua.log" || true)"
diff <(road "$work/demo-native.trace") <(road "$work/demo-lua.trace") >/dev/null || fail "the Lua demo's road differs"
grep -q '"codePolicy": "interpreted"' "$build/demo-run-lua/project/app.json" || fail "the Lua demo does not run interpreted-only"
for line in 'Hello from hotlaunch demo 1.0.0: the game logic is running (configuration 1.0.3' \
  'the logo flew its Bezier curve to (3.0, 0.0, 0.0)' 'played 2.00 s of game time in 120 frames; leaving EnterGame'; do
  grep -qF "[GameEntry] $line" "$work/demo-lua.log" || fail "the Lua demo did not log \"$line\""
done
set +e
"$host" demo --logic wasm --headless >/dev/null 2>&1 </dev/null
status=$?
set -e
test "$status" -eq 2 || fail "--logic wasm: exit $status, expected 2"
echo "lua_launch: ok"
