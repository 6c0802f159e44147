#!/usr/bin/env bash
# Installs the build in BUILD into a scratch folder, checks the files a lab's machine gets,
# validates the desktop entry and the AppStream metainfo, and runs the installed program on
# the offscreen platform against the installed simulator until a reading is recorded.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
root="$scratch/root/usr"
for f in bin/ombrel bin/ombrel-meter-sim bin/ombrel-log share/ombrel/Ombrel.uir share/ombrel/Ombrel.hlp \
         share/ombrel/buttons/go.pcx share/applications/org.ombrel.Ombrel.desktop \
         share/icons/hicolor/scalable/apps/org.ombrel.Ombrel.svg \
         share/icons/hicolor/48x48/apps/org.ombrel.Ombrel.png \
         share/metainfo/org.ombrel.Ombrel.metainfo.xml \
         share/man/man1/ombrel.1 share/man/man1/ombrel-meter-sim.1 share/man/man1/ombrel-log.1 \
         bin/ombrel-board share/man/man1/ombrel-board.1; do
  [ -e "$root/$f" ] || fail "$f was not installed"
done
[ "$(ls "$root/share/ombrel/buttons" | wc -l)" -eq "$(ls "$(dirname "$0")/../buttons" | wc -l)" ] ||
  fail "not every toolbar picture was installed"

desktop-file-validate "$root/share/applications/org.ombrel.Ombrel.desktop"
appstreamcli validate --no-net "$root/share/metainfo/org.ombrel.Ombrel.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$root/share/metainfo/org.ombrel.Ombrel.metainfo.xml"
grep -q "@PROJECT_VERSION@" "$root/share/man/man1/ombrel.1" && fail "the man page has no version"

version=$("$root/bin/ombrel" --version)
expected="ombrel $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ "$version" = "$expected" ] || fail "ombrel --version said \"$version\", not \"$expected\""
[ "$(env -u DISPLAY "$root/bin/ombrel-log" --version)" = "ombrel-log ${expected#ombrel }" ] ||
  fail "the installed ombrel-log does not run"
[ "$(env -u DISPLAY "$root/bin/ombrel-board" --version)" = "ombrel-board ${expected#ombrel }" ] ||
  fail "the installed ombrel-board does not run"

# The installed program has nothing beside it: it must read its own files from share/ombrel.
"$root/bin/ombrel-meter-sim" --link "$scratch/meter" --scenario steady --rate 20 --quiet >/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$scratch/meter" ] && break; sleep 0.1; done
OMBREL_COM1="$scratch/meter" XDG_STATE_HOME="$scratch/state" QT_QPA_PLATFORM=offscreen \
  "$root/bin/ombrel" --port 1 --mode auto >"$scratch/ombrel.log" 2>&1 &
pids+=($!)
journal="$scratch/state/ombrel/recording.csv"
for _ in $(seq 300); do
  if [ -f "$journal" ] && grep -qE '^[0-9]{2}:[0-9]{2}:[0-9]{2},' "$journal"; then
    echo "installed ombrel recorded: $(grep -E '^[0-9]{2}:' "$journal" | head -1)"
    exit 0
  fi
  kill -0 "${pids[1]}" 2>/dev/null || { cat "$scratch/ombrel.log" >&2; fail "the installed ombrel ended"; }
  sleep 0.1
done
cat "$scratch/ombrel.log" >&2
fail "the installed ombrel recorded no reading in 30 s"
