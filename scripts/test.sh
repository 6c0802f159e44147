#!/usr/bin/env bash
# The full run CI does (scripts/check.sh is the quick one before a commit). Installs what is
# missing, builds ombrel twice (plain, and with AddressSanitizer and UndefinedBehaviorSanitizer),
# warnings counting as errors, and runs every test of both builds; every source is checked
# against .clang-format and the include list, and clang-tidy checks the production sources,
# each failing on any finding. The plain build's test programs also run once each in a
# shuffled order, so a test that passes only after another fails here; OMBREL_TEST_SEED=N
# replays the order of seed N. The Debian package is built, unpacked into a scratch folder
# and its programs run from there, leaving the machine's own packages alone. Then each fuzz
# target runs briefly (scripts/fuzz.sh). Fails when any test fails or a fuzz target finds
# anything.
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
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

# Runs each test program of build/bin whole, in the order of seed $1, as many at a time as
# there are processors (as ctest does); the output of those that fail is shown.
run_shuffled() {
  local seed=$1 logs
  logs=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-shuffled.XXXXXX")
  echo "== shuffled test order: seed $seed (OMBREL_TEST_SEED=$seed replays it) =="
  # shellcheck disable=SC2016  # expanded by the inner shell
  printf '%s\n' build/bin/*_test | xargs -P "$jobs" -I{} bash -c '
    name=$(basename "$1")
    (cd build/bin && timeout 900 "./$name" --gtest_shuffle --gtest_random_seed="$2" --gtest_brief=1) \
      >"$3/$name.log" 2>&1 || echo "$name" >>"$3/failed"' _ {} "$seed" "$logs"
  if [ -s "$logs/failed" ]; then
    while read -r name; do
      echo "== $name, shuffled with seed $seed =="
      grep -v -e "does not support raise()" -e "does not support propagateSizeHints()" "$logs/$name.log"
    done <"$logs/failed"
    echo "shuffled with seed $seed, failed: $(tr '\n' ' ' <"$logs/failed")" >&2
    rm -rf "$logs"
    return 1
  fi
  rm -rf "$logs"
}

echo "== plain build =="
run_build build
run_shuffled "${OMBREL_TEST_SEED:-$((RANDOM + 1))}"
echo "== formatting (.clang-format) =="
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "== clang-tidy on the production sources (.clang-tidy) =="
git ls-files '*.cpp' | grep -v -e '_test\.cpp$' -e '^fuzz/' -e '^bench/' |
  xargs -P "$jobs" -n 4 clang-tidy -p build --quiet --extra-arg=-Wno-unknown-warning-option
echo "== sanitizer build =="
run_build build-asan -DOMBREL_SANITIZE=ON
echo "== the Debian package: built, unpacked into a scratch folder, run =="
# The machine's own packages stay as they are: the package is unpacked, never installed.
deb=$(bash scripts/package.sh | tail -1)
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-deb.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
for program in ombrel ombrel-log ombrel-board ombrel-meter-sim; do
  said=$(env -u DISPLAY "$unpacked/usr/bin/$program" --version)
  [ "$said" = "$program $version" ] || { echo "the packaged $program --version said: $said" >&2; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 ||
  { echo "the package does not depend on Qt's widgets library" >&2; exit 1; }
echo "the package's programs ran from $deb"
echo "== fuzz targets, 30 s each =="
bash scripts/fuzz.sh 30
