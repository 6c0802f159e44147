#!/usr/bin/env bash
# The layering is stated three times: the README's folder table (bottom up), the order of
# the top CMakeLists.txt's add_subdirectory lines, and tools/includes.allowed. Fails when
# they disagree: a folder of the code in one and not the others, another order, or an
# allowed use of a folder that the README puts above the user.
#
#   tools/layers.sh [source folder]      (default: the checkout this script is in)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Folders in the README's Layout table, top to bottom: "| `name/` | ...".
readme=$(sed -n '/^## Layout/,/^## /p' README.md | sed -n 's/^| `\([a-z_]*\)\/` |.*/\1/p')
# Folders CMake builds, in order.
cmake=$(sed -n 's/^ *add_subdirectory(\([a-z_]*\)).*/\1/p' CMakeLists.txt)

status=0
fail() { echo "$*"; status=1; }

# CMake builds the code folders in the README's order (the README also names folders
# without code: buttons, docs, scripts).
readme_code=$(grep -Fxf <(echo "$cmake") <<<"$readme" || true)
if [ "$readme_code" != "$cmake" ]; then
  fail "README's Layout table and CMakeLists.txt's add_subdirectory lines name other folders or another order:"
  diff <(echo "$readme_code") <(echo "$cmake") | sed 's/^/  /' || true
fi

# Every allowed use of the program's code goes down the README's table.
position() { grep -nx "$1" <<<"$readme" | cut -d: -f1; }
while read -r from to; do
  [ -z "$from" ] && continue
  pf=$(position "$from"); pt=$(position "$to")
  if [ -z "$pf" ] || [ -z "$pt" ]; then
    fail "tools/includes.allowed names $from or $to, which the README's Layout table does not"
  elif [ "$pt" -ge "$pf" ]; then
    fail "tools/includes.allowed lets $from use $to, which the README's Layout table puts above it"
  fi
done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' tools/includes.allowed | awk -F: '$1 ~ /^prod / { split($1, h, " "); n = split($2, t, " "); for (i = 1; i <= n; i++) print h[2], t[i] }')
exit $status
