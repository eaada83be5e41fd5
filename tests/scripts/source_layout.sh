#!/usr/bin/env bash
# The tree keeps the layout of its .clang-format: every C++ file of the project is as clang-format
# leaves it.
set -euo pipefail
source=$2
cd "$source"
mapfile -t files < <(find hotlaunch app tools tests bench fuzz demo -name '*.h' -o -name '*.cpp' | sort)
[ "${#files[@]}" -gt 0 ] || { echo "source_layout: no C++ files found under $source" >&2; exit 1; }
# One run over the whole tree; only when it finds a difference is each file asked again, to name it.
unformatted=()
if ! clang-format-14 --dry-run --Werror "${files[@]}" 2>/dev/null; then
  for file in "${files[@]}"; do
    clang-format-14 --dry-run --Werror "$file" 2>/dev/null || unformatted+=("$file")
  done
  [ "${#unformatted[@]}" -gt 0 ] || unformatted=("(clang-format-14 failed on the tree as a whole)")
fi
if [ "${#unformatted[@]}" -gt 0 ]; then
  for file in "${unformatted[@]}"; do echo "$file: not as .clang-format lays it out (clang-format-14 -i $file)" >&2; done
  echo "source_layout: ${#unformatted[@]} files differ from .clang-format's layout" >&2
  exit 1
fi
echo "source_layout: ${#files[@]} files as .clang-format lays them out"
