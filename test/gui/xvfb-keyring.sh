#!/bin/sh
# Runs a test program on Xvfb in a D-Bus session of its own with an unlocked keyring whose files live in
# a throwaway folder, so that the suite's own keyring is never touched; exit 77 (skipped) where one of the
# tools is missing (scripts/setup.sh installs them).
for tool in xvfb-run dbus-run-session gnome-keyring-daemon secret-tool desktop-file-validate xdg-open xdg-mime; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
exec dbus-run-session -- sh -c '
    unset GNOME_KEYRING_CONTROL
    keyrings=$(mktemp -d) || exit 1
    eval "$(printf "veldora-test\n" | HOME="$keyrings" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    export GNOME_KEYRING_CONTROL
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
    status=$?
    # The keyring daemon may outlive the session: ours is the one whose home is our folder.
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = gnome-keyring-d ] || continue
        tr "\0" "\n" < "$environ" 2>/dev/null | grep -qxF "HOME=$keyrings" && kill "$pid"
    done
    rm -rf "$keyrings"
    exit $status
' xvfb-keyring "$@"
