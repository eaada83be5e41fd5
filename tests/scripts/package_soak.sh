#!/usr/bin/env bash
# The kill soak of the package cache at CI size: 200 launches of the demo host on one sandbox, each
# killed at a random moment of its download, then one launch without a kill; no corrupt cache
# entry, and the last launch enters the game logic.
set -euo pipefail
build=$1
source_dir=$2
bash "$source_dir/bench/soak.sh" --build "$build" --launches 200 --window-ms 40 --seed 9
