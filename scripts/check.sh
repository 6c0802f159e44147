#!/usr/bin/env bash
# The quick check before a commit, on a built tree: builds what changed, checks every
# source's formatting and every include's folder, and runs the whole test suite once.
# A few minutes; scripts/test.sh is the full run CI does.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "== build =="
cmake --build build -j "$jobs"
echo "== formatting (.clang-format) =="
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "== includes (tools/includes.allowed) =="
bash tools/includes.sh
echo "== tests =="
(cd build && ctest -j "$jobs" --timeout 300 --output-on-failure)
