#!/bin/sh
# Runs a test program on a private X server (Xvfb), in a D-Bus session of its own with an
# unlocked keyring whose files live in a throwaway folder. Exit 77 (skipped) where a tool is
# missing: scripts/setup.sh installs them all.
for tool in xvfb-run xdotool dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
if [ "$1" = --inner ]; then
  shift
  keyrings=$(mktemp -d) || exit 1
  # The keyring daemon may outlive the session: ours is the one whose home is our folder.
  stop_keyring() {
    for environ in /proc/[0-9]*/environ; do
      pid=${environ#/proc/}
      pid=${pid%/environ}
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = gnome-keyring-d ] || continue
      tr '\0' '\n' < "$environ" 2>/dev/null | grep -qxF "HOME=$keyrings" && kill "$pid"
    done
    rm -rf "$keyrings"
  }
  trap stop_keyring EXIT
  # A keyring of the surrounding session is not ours to unlock or share.
  unset GNOME_KEYRING_CONTROL
  eval "$(printf 'veldora-test\n' | HOME="$keyrings" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  "$@"
  exit $?
fi
exec xvfb-run -a -s '-screen 0 1280x1024x24' dbus-run-session -- sh "$0" --inner "$@"
