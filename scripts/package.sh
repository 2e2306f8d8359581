#!/usr/bin/env bash
# Builds the Debian package build/veldora_<version>_amd64.deb: the shipped programs, libraries and
# plug-ins, configured for /usr in a build folder of their own (build-package), then packed by CPack.
#
#   scripts/package.sh
#   sudo apt install ./build/veldora_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The Debian packages the build needs (and the icons in build/, a small target).
VELDORA_TARGETS=veldora_desktop_files "$top/scripts/setup.sh" >/dev/null
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
pkg="$top/build-package"
# A package finds its libraries where the system looks: no search path of its own in the binaries.
# Packing installs only what is built here, not the tests.
cmake -S "$top" -B "$pkg" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_RPATH=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$pkg" --target veldora veldoracmd veldorasync_vfs_suffix veldorasync_vfs_cfapi veldora_desktop_files
(cd "$pkg" && cpack -G DEB >/dev/null)
mkdir -p "$top/build"
deb=$(ls "$pkg"/veldora_*_amd64.deb)
mv -f "$deb" "$top/build/"
echo "$top/build/$(basename "$deb")"
