#!/usr/bin/env bash
# Builds ombrel and starts it with COM 1 wired to the simulated meter.
# Choose COM 1 in the setup popup and press OK: live readings appear.
# Extra arguments go to the simulator, e.g. --scenario drift --rate 20.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target ombrel ombrel-meter-sim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: run this from a desktop session (or under xvfb-run)." >&2
  exit 1
fi

link="${TMPDIR:-/tmp}/ombrel-meter-$$"
build/bin/ombrel-meter-sim --link "$link" --scenario demo --rate 10 --quiet "$@" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done

echo "Simulated meter on $link, as COM 1."
OMBREL_COM1="$link" build/bin/ombrel
