#!/usr/bin/env bash
# Frame pacing of the demo launch as players see it: the longest main-thread frame while the
# download runs, drawn in the window (target: under 4 ms), beside the same launch headless (the
# anchor), both in real time at the launcher's frame rate, RUNS launches each. The host writes
# every frame's main-thread time (--frame-times: the frame loop's step and the view's drawing,
# not the wait for the next frame); a frame counts as the download's while the status line shows
# the download.
#
#   bench/window_frames.sh [BUILD_DIR] [RUNS]     (default: the release build, 3 runs)
# Draws on $DISPLAY when set, else on a virtual display (xvfb-run), else on SDL's offscreen driver.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
host="$build/bin/hotlaunch"
[ -x "$host" ] || { echo "build first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
work=$(mktemp -d /tmp/hotlaunch-window-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

display=()
if [ -z "${DISPLAY:-}" ]; then
  if command -v xvfb-run >/dev/null; then
    display=(xvfb-run -a -s "-screen 0 1280x1024x24")
  else
    export SDL_VIDEODRIVER=offscreen
  fi
fi

# Prints "frames longest median" of the download's frames of one times file, in microseconds.
summarise() {
  awk -F'\t' '$3 == "Download" { print $2 }' "$1" | sort -n | awk '
    { v[NR] = $1 }
    END { if (NR == 0) { print "0 0 0"; exit } printf "%d %.0f %.0f\n", NR, v[NR], v[int((NR + 1) / 2)] }'
}

report() {
  local name=$1
  shift
  local worst=0 frames=0 medians=""
  for run in $(seq 1 "$runs"); do
    "$@" --frame-times "$work/$name-$run.times" >/dev/null 2>"$work/$name-$run.log" </dev/null \
      || { cat "$work/$name-$run.log" >&2; echo "window_frames: $name run $run failed" >&2; exit 1; }
    read -r count longest median < <(summarise "$work/$name-$run.times")
    frames=$((frames + count))
    [ "$longest" -gt "$worst" ] && worst=$longest
    medians="$medians $median"
  done
  printf '%-9s download frames: %4d   longest: %5d us   medians:%s us\n' "$name" "$frames" "$worst" "$medians"
  echo "$worst" >"$work/$name.worst"
}

echo "demo launch, real time, $runs runs each; main-thread time of the frames that show the download"
report headless "$host" demo --headless
report window "${display[@]}" "$host" demo --window
window=$(cat "$work/window.worst")
echo "longest window frame during the download: $(awk "BEGIN { printf \"%.2f\", $window / 1000 }") ms (target: < 4 ms; anchor: headless $(awk "BEGIN { printf \"%.2f\", $(cat "$work/headless.worst") / 1000 }") ms)"
