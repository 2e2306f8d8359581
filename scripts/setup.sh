#!/usr/bin/env bash
# Installs what the project needs from Debian's packages, then configures and
# builds the tree (or only the targets named in VELDORA_TARGETS). Safe to run
# again: a warm run only rebuilds what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${VELDORA_PRESET:-default}

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang-14 libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6sql6-sqlite qt6-qpa-plugins
  qt6-svg-dev qt6-declarative-dev qt6-webengine-dev qt6-websockets-dev
  qt6-multimedia-dev qt6-5compat-dev libgl-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest qml6-module-qtqml-workerscript
  qml6-module-qtmultimedia
  qtkeychain-qt6-dev libsqlite3-dev libexpat1-dev libssl-dev openssl libp11-dev softhsm2 zlib1g-dev
  libquazip1-qt6-dev unzip libboost-dev libcurl4-openssl-dev libicu-dev fonts-noto-color-emoji
  fuse3 libfuse3-dev librsvg2-bin lintian appstream desktop-file-utils
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools litmus attr tinyproxy curl rclone socat xdotool
  libquazip1-qt6-dev unzip libboost-dev libcurl4-openssl-dev
  fuse3 libfuse3-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools litmus attr tinyproxy curl rclone socat
  desktop-file-utils xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Clones in other folders share cached objects, debug information included.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
cd "$top"
build=${VELDORA_BUILD_DIR:-}
targets=()
for t in ${VELDORA_TARGETS:-}; do targets+=(--target "$t"); done
if [ -n "$build" ]; then
  cmake --preset "$preset" -B "$build" >/dev/null
  cmake --build "$build" "${targets[@]}"
else
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" "${targets[@]}"
fi
