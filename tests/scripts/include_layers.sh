#!/usr/bin/env bash
# The include graph keeps every layer on the ones below it: each folder of hotlaunch/platform/ and
# hotlaunch/src/ may include only the folders named for it here (and itself), platform/base sits at
# the bottom, every library header is spelled <hotlaunch/...> wherever it is included, and every
# include of the project names a file by its path from the project's root; the host (app/) may use
# the publisher verbs (tools/), never the other way.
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
for dir in "$source"/hotlaunch/platform/*/ "$source"/hotlaunch/src/*/; do
  folder=$(basename "$dir")
  [ -n "${allowed[$folder]+set}" ] || { echo "no layer is declared for ${dir#"$source"/}" >&2; failures=$((failures + 1)); continue; }
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -nE 's@.*#include <hotlaunch/(platform|src)/([a-z_]*)/.*@\2@p' <<<"${line#*:}")
    [ "$used" = "$folder" ] && continue
    if ! grep -qw -- "$used" <<<"${allowed[$folder]}"; then
      echo "${file#"$source"/} includes hotlaunch/$used, above its layer ($folder may use: ${allowed[$folder]:-nothing})" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -rHE '^#include <hotlaunch/' "$dir" --include='*.h' --include='*.cpp' || true)
done

# Inside package the rooms stand on one another the same way: the face (the files at its top,
# what a game uses) may include every room, and each room only the rooms named for it.
declare -A rooms=(
  [layout]=""
  [cache]="layout"
  [forms]="layout"
  [trust]="layout cache"
  [manifest]="layout cache trust"
  [publication]="layout cache forms trust manifest"
  [operations]="layout cache forms trust manifest publication"
  [transfer]="layout cache forms trust manifest operations"
)
package="$source/hotlaunch/platform/package"
for dir in "$package"/*/; do
  room=$(basename "$dir")
  [ -n "${rooms[$room]+set}" ] || { echo "no place among the package's rooms is declared for ${dir#"$source"/}" >&2; failures=$((failures + 1)); continue; }
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -nE 's@.*#include <hotlaunch/platform/package/([a-z_]+)/.*@\1@p' <<<"${line#*:}")
    used=${used:-face}
    [ "$used" = "$room" ] && continue
    if ! grep -qw -- "$used" <<<"${rooms[$room]}"; then
      echo "${file#"$source"/} includes package/$used, above its room ($room may use: ${rooms[$room]:-nothing})" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -rHE '^#include <hotlaunch/platform/package/' "$dir" --include='*.h' --include='*.cpp' || true)
done

# The host stands on the publisher verbs, never the other way: the host (app/) may use tools/, and
# no file of tools/ includes one of app/.
while IFS= read -r line; do
  echo "${line#"$source"/}: tools/ includes the host; move what it needs into tools/" >&2
  failures=$((failures + 1))
done < <(grep -rHnE '^#include [<"]app/' "$source"/tools --include='*.h' --include='*.cpp' || true)

project=("$source"/hotlaunch "$source"/app "$source"/tools "$source"/tests "$source"/bench "$source"/fuzz "$source"/demo)
# One spelling for the library's headers, in the library, the host, the tools, the tests and the demo.
while IFS= read -r line; do
  echo "${line#"$source"/}: a library header is included in quotes; write <hotlaunch/...>" >&2
  failures=$((failures + 1))
done < <(grep -rHnE '^#include "hotlaunch/' "${project[@]}" --include='*.h' --include='*.cpp' || true)

# An include names the file it reaches, from the project's root: a reader, grep and any tool that
# reads no build file can follow it.
include='^#include [<"]([^>"]+)[>"]'
while IFS= read -r line; do
  [[ ${line#*:*:} =~ $include ]] || continue
  path=${BASH_REMATCH[1]}
  [ -f "$source/$path" ] && continue
  echo "${line%%:*}: #include of $path names no file of the tree" >&2
  failures=$((failures + 1))
done < <(grep -rHnE '^#include (<hotlaunch/|")' "${project[@]}" --include='*.h' --include='*.cpp' \
  | sed "s|^$source/||" || true)

[ "$failures" -eq 0 ] || { echo "include_layers: $failures includes break the layers" >&2; exit 1; }
echo "include_layers: every include names its file from the root and keeps to its layer"
