# Shared by the host end-to-end scripts tests/scripts/launch_*.sh (sourced, not run): game projects
# made from the demo's resources around a resource package of chosen contents, servers of
# `hotlaunch serve` on 127.0.0.1, and headless runs of `hotlaunch run` in simulated time.
#
# The sourcing script sets build (the build folder) and source (the source folder). This file
# makes work, a scratch folder; it, the servers whose PIDs are in server_pids and a host started
# in the background (host_pid) are gone when the script exits.

host="$build/bin/hotlaunch"
hotload_modules="$build/tests/hotload/modules"
launcher_modules="$build/tests/launcher/modules"
logic="$build/demo/logic"
remote_version=1.0.3

work=$(mktemp -d)
server_pids=()
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# The publisher's key pair of this run, and a stranger's.
# How long a script waits for something before it counts the run as hung: far longer than any
# wait takes on a loaded machine or under an emulator, so it only ends a hang.
hang_guard=600

# wait_until WHAT COMMAND...: runs COMMAND until it succeeds. Fails the script, naming WHAT, once
# the hang guard has passed or as soon as a host started in the background (host_pid) has ended.
wait_until() {
  local what=$1 deadline=$((SECONDS + hang_guard))
  shift
  until "$@"; do
    [ -z "$host_pid" ] || kill -0 "$host_pid" 2>/dev/null || fail "the host ended while waiting for $what"
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what"
    sleep 0.05
  done
}

# wait_host: waits until the host started in the background (host_pid) has ended; sets status to
# its exit code.
wait_host() {
  set +e
  wait "$host_pid"
  status=$?
  set -e
  host_pid=
}

# has_lines PATTERN FILE [COUNT]: whether FILE has COUNT (1 by default) lines matching PATTERN.
has_lines() { [ "$(grep -c "$1" "$2" 2>/dev/null || true)" -ge "${3:-1}" ]; }

# wait_for PATTERN FILE [COUNT]: waits until FILE has COUNT (1 by default) lines matching PATTERN.
wait_for() { wait_until "${3:-1} x \"$1\" in $2" has_lines "$@"; }

make_keys() {
  "$host" keygen --out "$work/keys" >/dev/null
  "$host" keygen --out "$work/other-keys" >/dev/null
  publisher_key=$(tr -d '\n' <"$work/keys/publisher.pub")
}

# start_server NAME ROOT [PORT]: `hotlaunch serve` of ROOT on PORT (a free one by default), in the
# background. Sets NAME_pid and NAME_port.
start_server() {
  local name=$1 root=$2 port=${3:-0} out="$work/$1.serve"
  "$host" serve --root "$root" --port "$port" >"$out" 2>&1 &
  local pid=$! deadline=$((SECONDS + hang_guard))
  until grep -q 'http://127.0.0.1:' "$out"; do
    kill -0 "$pid" 2>/dev/null || fail "hotlaunch serve $root did not start: $(cat "$out")"
    [ "$SECONDS" -lt "$deadline" ] || fail "hotlaunch serve $root did not start in $hang_guard s"
    sleep 0.05
  done
  printf -v "${name}_pid" '%s' "$pid"
  printf -v "${name}_port" '%s' "$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$out")"
}

# start_launch_servers: this run's keys, the web server's side (meta) and an empty content server
# (content, serving content_root), the two that every project's launch talks to.
start_launch_servers() {
  make_keys
  make_web_root
  content_root="$work/content"
  mkdir -p "$content_root"
  start_server meta "$web"
  server_pids+=("$meta_pid")
  start_server content "$content_root"
  server_pids+=("$content_pid")
}

# stop_server NAME: ends the server started under NAME (by its PID) and waits for it.
stop_server() {
  local pid_var="${1}_pid"
  kill "${!pid_var}" 2>/dev/null || true
  wait "${!pid_var}" 2>/dev/null || true
}

# The web server's side, shared by every project: app metadata, version file, forced-update reply.
make_web_root() {
  web="$work/web"
  mkdir -p "$web/app" "$web/version/demo"
  cp "$source/demo/server/metadata.json" "$web/app/metadata"
  cp "$source/demo/server/update.json" "$web/app/update"
  printf '%s' "$remote_version" >"$web/version/demo/Version.txt"
}

# stage DIR MODULE [SIGNATURE]: the contents of a package in DIR: MODULE (a built module file, or
# "none") as "Hotfix.dll", the demo's four metadata images, and the module's signature: "signed"
# by the publisher (the default), "unsigned", or "stranger" (signed with another key).
stage() {
  local dir=$1 module=$2 signature=${3:-signed}
  rm -rf "$dir"
  mkdir -p "$dir"
  for image in System.Core.dll System.dll hotlaunch.tasks.dll mscorlib.dll; do cp "$logic/$image" "$dir/"; done
  [ "$module" = none ] && return 0
  cp "$module" "$dir/Hotfix.dll"
  case $signature in
    signed) "$host" sign --key "$work/keys/publisher.key" "$dir/Hotfix.dll" >/dev/null ;;
    stranger) "$host" sign --key "$work/other-keys/publisher.key" "$dir/Hotfix.dll" >/dev/null ;;
    unsigned) ;;
    *) fail "unknown signature kind $signature" ;;
  esac
}

# Further options of every pack of make_project (--allow-refused-module for a package whose
# module a client must refuse).
pack_options=()

# make_project PROJECT MODE STAGE METADATA_PORT CONTENT_PORT: a project whose first scene holds the
# launcher in MODE (offline, editor or host) and whose package holds the files of STAGE: packed
# and signed as the built-in copy (offline), laid out as the editor's source folder (editor), or
# packed and signed on the content server (host, version $remote_version of the app).
make_project() {
  local project=$1 mode=$2 stage_dir=$3 metadata_port=$4 content_port=$5
  local name
  name=$(basename "$project")
  rm -rf "$project"
  mkdir -p "$project/Scenes"
  cp -r "$source/demo/Resources" "$project/Resources"
  sed "s|\"publisherKey\": \"\"|\"publisherKey\": \"$publisher_key\"|" "$source/demo/app.json" >"$project/app.json"
  grep -q "$publisher_key" "$project/app.json" || fail "the demo's app.json has no empty publisherKey to fill"
  local play
  case $mode in
    offline) play=OfflinePlayMode ;;
    editor) play=EditorSimulateMode ;;
    host) play=HostPlayMode ;;
    *) fail "unknown mode $mode" ;;
  esac
  cat >"$project/Scenes/Main.json" <<SCENE
{
  "objects": [
    { "name": "Launcher", "components": [ { "type": "Launcher", "PlayMode": "$play" } ] },
    { "name": "UpdateHub", "components": [ { "type": "UpdateEventControl" } ] }
  ]
}
SCENE
  # Each project has a content folder of its own on the content server.
  local meta="http://127.0.0.1:$metadata_port" content="http://127.0.0.1:$content_port"
  cat >"$project/Resources/GameSetting.json" <<SETTING
{
  "OuterNetWebURL": "$meta/app/metadata",
  "InternalNetWebURL": "$meta/app/metadata",
  "UseInternal": true,
  "VersionUrl": "$meta/version",
  "CDNUrl": "$content/$name",
  "AppUpdateUrl": "$meta/app/update",
  "Mark": "demo",
  "DefaultPackage": "DefaultPackage"
}
SETTING
  # A stage without the module packs one on purpose, to show how a launch ends without it.
  local module_options=()
  [ -e "$stage_dir/Hotfix.dll" ] || module_options=(--no-module)
  case $mode in
    offline)
      "$host" pack --package DefaultPackage --version 2026.1.1 --input "$stage_dir" \
        --output "$project/StreamingAssets/hotlaunch/DefaultPackage" --key "$work/keys/publisher.key" \
        --scope "demo/$remote_version" \
        "${pack_options[@]}" "${module_options[@]}" >/dev/null ;;
    editor)
      mkdir -p "$project/Packages"
      cp -r "$stage_dir" "$project/Packages/DefaultPackage" ;;
    host)
      mkdir -p "$project/StreamingAssets"
      "$host" pack --package DefaultPackage --version 2026.1.2 --input "$stage_dir" \
        --output "$content_root/$name/patch/demo/$remote_version/StreamingAssets/hotlaunch/DefaultPackage" \
        --key "$work/keys/publisher.key" "${pack_options[@]}" "${module_options[@]}" >/dev/null ;;
  esac
}

# run_host OUT PROJECT MODE SECONDS [EXTRA OPTIONS...]: runs the project headless in simulated
# time, to its end or its limit of SECONDS, with the trace in OUT.trace and the log in OUT.log;
# sets status to the exit code.
run_host() {
  local out=$1 project=$2 mode=$3 seconds=$4
  shift 4
  set +e
  "$host" run --project "$project" --play-mode "$mode" --headless --fast --max-seconds "$seconds" "$@" \
    >"$out.trace" 2>"$out.log" </dev/null
  status=$?
  set -e
}

# start_host OUT PROJECT INPUT [EXTRA OPTIONS...]: the same run in the background (host_pid)
# within the hang guard, its standard input from the file INPUT.
start_host() {
  local out=$1 project=$2 input=$3
  shift 3
  "$host" run --project "$project" --headless --fast --max-seconds "$hang_guard" "$@" <"$input" >"$out.trace" \
    2>"$out.log" &
  host_pid=$!
}

# open_input: a FIFO, work/input, held open for writing on descriptor 3: the standard input of a
# host that start_host starts with it, for notifications the script writes later.
open_input() {
  mkfifo "$work/input"
  exec 3<>"$work/input"
}

# run_project PROJECT MODE [EXTRA OPTIONS...]: run_host within the hang guard, its output beside
# the project (PROJECT.trace, PROJECT.log).
run_project() { run_host "$1" "$1" "$2" "$hang_guard" "${@:3}"; }

# The last status line of a trace.
last_status() { grep '^status	' "$1" | tail -n 1 | cut -f 2; }
