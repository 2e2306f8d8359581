#!/bin/sh
# Runs a test program on Xvfb in a D-Bus session of its own with an unlocked keyring;
# exit 77 (skipped) where one of the tools is missing (scripts/setup.sh installs them).
for tool in xvfb-run dbus-run-session gnome-keyring-daemon secret-tool desktop-file-validate xdg-open xdg-mime; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
exec dbus-run-session -- sh -c '
    eval "$(printf "veldora-test\n" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    export GNOME_KEYRING_CONTROL
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
' xvfb-keyring "$@"
