#!/usr/bin/env bash
# The include graph keeps every layer on the ones below it: each folder of platform/ and src/ may
# include only the folders named for it here (and itself), platform/base sits at the bottom, and
# every library header is spelled <hotlaunch/<folder>/<Header>.h> wherever it is included.
set -euo pipefail
source=$2

declare -A allowed=(
  [base]=""
  [json]="base"
  [engine]="base"
  [tasks]="base engine"
  [http]="base engine tasks"
  [package]="base engine tasks http"
  [hotload]="base engine tasks"
  [native]="base engine tasks"
  [tween]="base engine tasks"
  # The window's renderer draws the engine's scene; no other layer of the library may use it.
  [render]="base engine"
)
platform="base json engine tasks http package hotload native tween"
services="core settings network shell screen gameplay"
for folder in $services; do allowed[$folder]="$platform"; done
allowed[ui]="$platform gameplay"
allowed[patch]="$platform $services ui"
allowed[launcher]="$platform $services ui patch"
allowed[scripting]="$platform $services ui patch launcher"

failures=0
for dir in "$source"/platform/*/ "$source"/src/*/; do
  folder=$(basename "$dir")
  [ -n "${allowed[$folder]+set}" ] || { echo "no layer is declared for ${dir#"$source"/}" >&2; failures=$((failures + 1)); continue; }
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -n 's|.*#include <hotlaunch/\([a-z_]*\)/.*|\1|p' <<<"${line#*:}")
    [ "$used" = "$folder" ] && continue
    if ! grep -qw -- "$used" <<<"${allowed[$folder]}"; then
      echo "${file#"$source"/} includes hotlaunch/$used, above its layer ($folder may use: ${allowed[$folder]:-nothing})" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -rHE '^#include <hotlaunch/' "$dir" --include='*.h' --include='*.cpp' || true)
done

# One spelling for the library's headers, in the library, the host, the tools, the tests and the demo.
while IFS= read -r line; do
  echo "${line#"$source"/}: a library header is included by its source path; write <hotlaunch/...>" >&2
  failures=$((failures + 1))
done < <(grep -rHnE '^#include "(platform|src)/' "$source"/platform "$source"/src "$source"/app "$source"/tools \
  "$source"/tests "$source"/bench "$source"/fuzz "$source"/demo --include='*.h' --include='*.cpp' || true)

[ "$failures" -eq 0 ] || { echo "include_layers: $failures includes break the layers" >&2; exit 1; }
echo "include_layers: every include of platform/ and src/ keeps to its layer"
