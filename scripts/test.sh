#!/usr/bin/env bash
# Installs what is missing, builds ombrel twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test of both builds. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
# Qt's own one-off allocations (fonts, plugins) would drown real leaks; ASan still
# catches every overflow and use after free.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

echo "== plain build =="
run_build build
echo "== sanitizer build =="
run_build build-asan -DOMBREL_SANITIZE=ON
