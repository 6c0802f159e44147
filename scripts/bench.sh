#!/usr/bin/env bash
# Builds ombrel, ombrel-board and their benchmarks (RelWithDebInfo) and runs them once:
#   scripts/bench.sh          both
#   scripts/bench.sh window   the window program: about three minutes, ending in a table of
#                             figure | goal | measured | baseline | ratio | verdict
#   scripts/bench.sh board    the board under twenty benches through a real broker: about
#                             a minute (ombrel_board_bench --benches N --seconds S to vary it)
# Without a DISPLAY the window's benchmark runs on a private X server (xvfb-run) when there
# is one, otherwise on Qt's offscreen platform; it says which. Exit status 1 when a path
# failed to run, or the board lost a record.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
case "$which" in all | window | board) ;; *)
  echo "usage: scripts/bench.sh [window|board]" >&2
  exit 2
  ;;
esac

bash scripts/install-deps.sh
# One build at a time on a shared machine.
lock="${OMBREL_BUILD_LOCK:-/tmp/ombrel-build.lock}"
flock "$lock" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
flock "$lock" cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target ombrel_bench ombrel_board_bench

status=0
if [ "$which" != board ]; then
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    echo "Platform: xcb on a private Xvfb server (xvfb-run)"
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" build/bin/ombrel_bench || status=1
  else
    echo "Platform: offscreen"
    QT_QPA_PLATFORM=offscreen build/bin/ombrel_bench || status=1
  fi
fi
if [ "$which" != window ]; then
  [ "$which" = all ] && echo
  build/bin/ombrel_board_bench || status=1
fi
exit $status
