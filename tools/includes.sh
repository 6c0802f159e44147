#!/usr/bin/env bash
# Reads every '#include "folder/..."' of the sources and fails on a use of one folder by
# another that tools/includes.allowed does not name, or on allowed uses of the program's
# own code that go round in a circle. Test sources (tests, fixtures, test kits) are checked
# against the "test" lines, which may also reach up: a test runs the program above it.
#
#   tools/includes.sh [source folder]      (default: the checkout this script is in)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
allowed=$root/tools/includes.allowed
cd "$root"

# "kind from to" for every line of the list; a line is "kind from: to to ...".
allowed_pairs=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$allowed" |
  awk -F: '{ split($1, head, " "); n = split($2, to, " "); for (i = 1; i <= n; i++) print head[1], head[2], to[i] }' | sort -u)

sources() {
  find . -mindepth 1 \( -name '.*' -o -name 'build*' \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort
}

found=$(sources | while read -r file; do
  from=${file%%/*}
  [ "$from" = "$file" ] && continue
  case $(basename "$file") in
    *_test.cpp | *testkit* | *testmain* | *fixture* | *testing*) kind=test ;;
    *) kind=prod ;;
  esac
  { grep -o '^#include "[a-z_]*/' "$file" || true; } | sed -e 's/^#include "//' -e 's/\/$//' | sort -u |
    while read -r to; do
      if [ "$to" != "$from" ]; then echo "$kind $from $to $file"; fi
    done
done)

status=0
while read -r kind from to file; do
  if [ -z "$kind" ]; then continue; fi
  if ! grep -qx "$kind $from $to" <<<"$allowed_pairs" &&
     ! { [ "$kind" = test ] && grep -qx "prod $from $to" <<<"$allowed_pairs"; }; then
    echo "$file: $from/ may not include $to/ (not in tools/includes.allowed as \"$kind $from: $to\")"
    status=1
  fi
done <<<"$found"

# The program's own folders must form layers: no circle among the allowed production uses.
if ! awk '$1 == "prod" { print $3, $2 }' <<<"$allowed_pairs" | tsort >/dev/null 2>/tmp/includes-tsort.$$; then
  echo "tools/includes.allowed: the production uses go round in a circle:"
  cat /tmp/includes-tsort.$$
  status=1
fi
rm -f /tmp/includes-tsort.$$

# Inside a folder, the program's files must not use each other in a circle either: "a" (a.h
# and a.cpp) uses "b" when it includes b.h of the same folder.
edges=$(sources | grep -v -e '_test\.cpp$' -e 'testkit' -e 'testmain' -e 'fixture' -e 'testing' | while read -r file; do
  folder=${file%%/*}
  [ "$folder" = "$file" ] && continue
  stem=$(basename "${file%.*}")
  { grep -o "^#include \"$folder/[a-z_]*\.h\"" "$file" || true; } | sed -e "s|^#include \"$folder/||" -e 's|\.h"$||' |
    while read -r used; do
      if [ "$used" != "$stem" ]; then echo "$folder/$used $folder/$stem"; fi
    done
done)
if [ -n "$edges" ] && ! tsort <<<"$edges" >/dev/null 2>/tmp/includes-tsort.$$; then
  echo "files of one folder include each other in a circle:"
  cat /tmp/includes-tsort.$$
  status=1
fi
rm -f /tmp/includes-tsort.$$
exit $status
