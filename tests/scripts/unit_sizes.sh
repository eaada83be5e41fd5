#!/usr/bin/env bash
# The library, the host and the tools keep their units small: no source file over 600 lines and
# no function over 80 (scripts/unit-sizes lists any that are).
set -euo pipefail
source=$2
python3 "$source/scripts/unit-sizes" "$source"
