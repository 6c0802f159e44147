#!/usr/bin/env bash
# Installs every Debian package that building, testing and running ombrel need.
# Does nothing when they are all present already.
set -euo pipefail

# Build: compiler, CMake, ccache (a second build of the same sources reuses the first's
# objects) and Qt 6 (UiTools' CMake package needs OpenGLWidgets', which
# qt6-tools-dev only recommends). Tests: GoogleTest, poppler-utils (pdftotext, pdfinfo,
# pdftoppm) to read printed reports back with its encoding data, a font for the offscreen
# platform, and Xvfb (with its font tools) for screenshots and the benchmark. Fuzzing
# (scripts/fuzz.sh): clang and its run-time libraries, which hold libFuzzer and the
# sanitizers. Publishing: the MQTT client library, and the broker and its command-line
# clients, which the tests start and listen with; openssl makes the certificates of the
# tests' TLS broker. The board: SQLite for its archive, cpp-httplib for its web server,
# nlohmann-json to read the messages, and a headless chromium with its driver and
# Selenium, in which the tests open its page.
packages=(
  build-essential cmake pkg-config ccache
  clang libclang-rt-14-dev clang-tidy clang-format
  qt6-base-dev qt6-serialport-dev qt6-tools-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev
  libgtest-dev
  poppler-utils poppler-data fonts-dejavu-core
  xvfb xauth xfonts-utils
  desktop-file-utils appstream dpkg-dev file man-db
  libmosquitto-dev mosquitto mosquitto-clients openssl
  libsqlite3-dev libcpp-httplib-dev nlohmann-json3-dev chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
