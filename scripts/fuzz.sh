#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs each one for the
# given number of seconds (default 60) on a scratch copy of its seeds in fuzz/corpus/<name>/,
# so the corpus in the repository does not grow. Fails when any target crashes, leaks, hangs
# or breaks one of its checks; the input that did it is kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh            # 60 seconds a target
#   scripts/fuzz.sh 600 serial # 10 minutes, one target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

bash scripts/install-deps.sh

# Each target and its options: inputs no longer than what the code reads make better use of
# the time; a serial input and its two closing CRs fit the port's 512-byte input queue; a
# typed field of 600 bytes holds numbers of 400 digits and more, beyond any double; the
# limits targets start from the words of their texts. The targets that run the program's
# panels keep leak checks off: Qt's one-off allocations (fonts, plugins) would read as
# leaks; overflows and use after free still show.
declare -A options=(
  [frame]="-max_len=64"
  [limitfields]="-max_len=600 -dict=fuzz/limitfields.dict"
  [limitsfile]="-max_len=2048 -dict=fuzz/limitsfile.dict"
  [pcx]="-max_len=4096"
  [recordfile]="-max_len=2048"
  [serial]="-max_len=510"
  [settings]="-max_len=1024"
)
declare -A leaks=([frame]=1 [limitfields]=1 [limitsfile]=1 [pcx]=1 [recordfile]=0 [serial]=1 [settings]=1)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(frame limitfields limitsfile pcx recordfile serial settings); fi

jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target ombrel_fuzzers

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/findings
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for target in "${targets[@]}"; do
  if [ -z "${options[$target]+set}" ]; then
    echo "fuzz: no target named $target" >&2
    exit 2
  fi
  mkdir -p "$scratch/$target"
  cp fuzz/corpus/"$target"/* "$scratch/$target/"
  log=build-fuzz/findings/$target.log
  # shellcheck disable=SC2086  # the options are separate words
  if ASAN_OPTIONS=detect_leaks=${leaks[$target]} build-fuzz/bin/fuzz_"$target" \
      -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/findings/"$target"- ${options[$target]} \
      "$scratch/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $target: ${runs:-?} inputs in ${seconds} s, no finding"
  else
    echo "fuzz $target: FAILED; the log's end follows (whole log: $log)"
    grep -v -e '^#[0-9]' "$log" | tail -40
    failed+=("$target")
  fi
done

echo "fuzz: $(( ${#targets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}; inputs are in build-fuzz/findings/" >&2
  exit 1
fi
