#!/usr/bin/env bash
# Installs and builds (scripts/setup.sh), starts what the tests need and runs
# the suite. Started as root, the suite runs as an unprivileged user so that
# permission tests see what a real user sees.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${VELDORA_PRESET:-default}
"$top/scripts/setup.sh"
# The fuzz targets too, for the smoke run below: clang 14 with libFuzzer.
env -u VELDORA_BUILD_DIR VELDORA_PRESET=fuzz "$top/scripts/setup.sh"
# The Debian package, which tst_package unpacks and checks.
"$top/scripts/package.sh" >/dev/null

build=${VELDORA_BUILD_DIR:-$top/build}
[ -n "${VELDORA_BUILD_DIR:-}" ] || [ "$preset" = default ] || build="$top/build-$preset"
testuser=veldora-test

# A private home and runtime folder for the suite: nothing touches the real ones.
scratch=$(mktemp -d /tmp/veldora-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime" "$build/Testing" "$build/screenshots"
chmod 0700 "$scratch/runtime"

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  id "$testuser" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$testuser"
  chown -R "$testuser" "$scratch" "$build/Testing" "$build/screenshots"
  # The fresh-install test runs cmake --install, which writes its manifest here.
  install -m 0666 /dev/null "$build/install_manifest.txt"
  # tst_emoji writes its review file for a person to read beside them.
  install -m 0666 /dev/null "$build/emoji-review.txt"
  # The suite's user must be able to reach the tree; give traverse rights where missing.
  d=""
  for part in $(echo "${top#/}" | tr / ' '); do
    d="$d/$part"
    runuser -u "$testuser" -- test -x "$d" 2>/dev/null || chmod o+x "$d"
  done
  chmod 0755 "$scratch"
  # The FUSE tests mount as the suite's user through fusermount3, which needs
  # /dev/fuse with Debian's usual mode; some containers create it root-only.
  [ -c /dev/fuse ] && chmod 0666 /dev/fuse
  run_as=(runuser -u "$testuser" --)
fi

# A short fuzzing smoke run: every target a few seconds from its seeds, as the
# suite's user (VELDORA_FUZZ_SECONDS=0 skips it). A fault it finds fails the
# script once the suite has run too.
fuzz_status=0
if [ "${VELDORA_FUZZ_SECONDS:-5}" != 0 ]; then
  fuzzdir=${VELDORA_FUZZ_DIR:-/tmp/veldora-fuzz}
  mkdir -p "$fuzzdir"
  [ ${#run_as[@]} -eq 0 ] || chown -R "$testuser" "$fuzzdir"
  "${run_as[@]}" env VELDORA_FUZZ_DIR="$fuzzdir" PATH="$PATH" \
    "$top/scripts/fuzz.sh" --no-build --seconds "${VELDORA_FUZZ_SECONDS:-5}" --jobs "${VELDORA_TEST_JOBS:-4}" \
    || fuzz_status=$?
fi

# The suite itself: a D-Bus session with an unlocked keyring for the keychain tests.
inner='
set -e
export HOME="$VELDORA_SCRATCH/home" XDG_RUNTIME_DIR="$VELDORA_SCRATCH/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
eval "$(printf "veldora-test\n" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
ctest --test-dir "$VELDORA_BUILD" --output-on-failure -j "${VELDORA_TEST_JOBS:-$(nproc)}" "$@"
'
# Not exec: the EXIT trap must still remove the scratch folder.
"${run_as[@]}" env VELDORA_SCRATCH="$scratch" VELDORA_BUILD="$build" PATH="$PATH" \
  dbus-run-session -- bash -c "$inner" veldora-suite "$@"
if [ "$fuzz_status" -ne 0 ]; then
  echo "test.sh: the fuzzing smoke run found a fault (see above)" >&2
  exit "$fuzz_status"
fi
