#!/usr/bin/env bash
# Builds ombrel (Release) and makes its Debian package with CPack; prints the .deb's path.
# The package's dependencies are the runtime packages dpkg-shlibdeps finds for the programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build-package -j "$(nproc 2>/dev/null || echo 2)" --target ombrel ombrel-meter-sim ombrel-log ombrel-board
(cd build-package && cpack -G DEB >/dev/null)
ls -1 "$PWD"/build-package/ombrel_*.deb
