#!/usr/bin/env bash
# Builds ombrel and its benchmark (RelWithDebInfo) and runs the benchmark once: about three
# minutes, ending in a table of figure | goal | measured | baseline | ratio | verdict.
# Without a DISPLAY it runs on a private X server (xvfb-run) when there is one, otherwise
# on Qt's offscreen platform; it says which. Exit status 1 only when a path failed to run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# One build at a time on a shared machine.
lock="${OMBREL_BUILD_LOCK:-/tmp/ombrel-build.lock}"
flock "$lock" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
flock "$lock" cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target ombrel_bench

if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  echo "Platform: xcb on a private Xvfb server (xvfb-run)"
  QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" build/bin/ombrel_bench
fi
echo "Platform: offscreen"
QT_QPA_PLATFORM=offscreen exec build/bin/ombrel_bench
