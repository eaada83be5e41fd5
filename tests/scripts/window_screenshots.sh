#!/usr/bin/env bash
# The launch as players see it: the demo drawn in a window on a virtual X display (Xvfb), in
# simulated time, with a screenshot per state. Each run ends with 0, and the screenshots' pixels
# show what their states say (hotlaunch_screenshot_check): the device's aspect ratio, the bar's
# fill growing with the progress, a box with its button while it waits, text on the status line,
# and nothing drawn over the safe area's insets. Three launches: the plain one, every retry box
# with --flaky, and a 1440x3200 iPhone with a notch.
# Exits 77 (skipped) only where the build has no window or the machine has no xvfb-run.
set -euo pipefail
build=$1
source=$2
host="$build/bin/hotlaunch"
check="$build/bin/hotlaunch_screenshot_check"

if [ ! -x "$check" ]; then
  echo "window_screenshots: skipped: this build has no window (SDL2, SDL2_ttf or libpng missing; scripts/setup installs them)"
  exit 77
fi
if ! command -v xvfb-run >/dev/null; then
  echo "window_screenshots: skipped: xvfb-run is not installed (scripts/setup installs xvfb)"
  exit 77
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "window_screenshots: $*" >&2; exit 1; }
# SDL keeps a D-Bus connection for the life of the process: not a leak of ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$source/tests/lsan.supp"

# One demo launch in a window of its own display; $1 names the run, the rest goes to the demo.
launch() {
  local run=$1
  shift
  xvfb-run -a -s "-screen 0 1280x1024x24" "$host" demo --window --fast --max-seconds 600 --screenshots "$out/$run" "$@" \
    >"$out/$run.trace" 2>"$out/$run.log" </dev/null || { cat "$out/$run.log" >&2; fail "demo $* exited $?"; }
  grep -q '^hotlaunch: entered the game' "$out/$run.log" || { cat "$out/$run.log" >&2; fail "demo $* did not enter the game"; }
}

# The demo's phone: 1080x2340 with a 90-pixel inset at the top (demo/app.json).
launch plain --frame-times "$out/plain.times"
"$check" "$out/plain" 1080 2340 90 0 0 || fail "the screenshots of the plain launch"
# Every frame's main-thread time, the download's frames among them.
grep -qvP '^\d+\t\d+\.\d\t[A-Za-z]+$' "$out/plain.times" && fail "a frame-times line is malformed"
[ "$(grep -cP '\tDownload$' "$out/plain.times")" -gt 0 ] || fail "no frame of the download in the frame times"

# Every retry box of a flaky server, each pressed by --auto-ok once it has shown.
launch flaky --flaky --auto-ok 10
"$check" "$out/flaky" 1080 2340 90 0 4 || fail "the screenshots of the flaky launch"

launch iphone --device size=1440x3200,platform=IPhonePlayer,safeTop=132,safeBottom=102
"$check" "$out/iphone" 1440 3200 132 102 0 || fail "the screenshots of the iPhone launch"
grep -q 'window 415x922 on the x11 video driver' "$build/demo-run/sandbox/host.log" \
  || fail "the window was not opened on the virtual display, fitted to its 1280x1024 screen"

echo "window_screenshots: three launches drawn in a window, every state's screenshot as it should be"
