#!/bin/sh
# The tray program syncing by itself, headless, against the bundled test
# server on loopback, in a throwaway home: one account with its password in a
# private keyring, two folders (one at the server root, one below it). Change
# files in them (or on the server) while it runs; Ctrl-C ends it.
#
#     scripts/traydemo.sh [--keep]
#
# --keep leaves the throwaway home (server data, folders, settings, log) in place.
# VELDORA_BUILD_DIR chooses the build folder (default: build/ in the tree).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELDORA_BUILD_DIR:-$here/build}
keep=no
[ "${1:-}" = "--keep" ] && keep=yes

# A private D-Bus session for the keyring, so the user's own stays untouched.
if [ -z "${VELDORA_TRAYDEMO_INNER:-}" ]; then
    echo "traydemo: setting up (packages, then veldora and the test server)..."
    setup_log=$(mktemp "${TMPDIR:-/tmp}/veldora-traydemo-setup.XXXXXX")
    if ! VELDORA_TARGETS="veldora veldora-testserver" "$here/scripts/setup.sh" >"$setup_log" 2>&1; then
        echo "traydemo: the set-up failed; its output:" >&2
        tail -n 40 "$setup_log" >&2
        rm -f "$setup_log"
        exit 1
    fi
    rm -f "$setup_log"
    VELDORA_TRAYDEMO_INNER=1 exec dbus-run-session -- sh "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/veldora-traydemo.XXXXXX")
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    if [ "$keep" = yes ]; then echo "Kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT INT TERM

export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_DATA_HOME/Veldora" "$XDG_RUNTIME_DIR" "$work/server" "$work/Root" "$work/Sub"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'traydemo\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL

user=demo
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
"$build/bin/veldora-testserver" --root "$work/server" --port 0 --user "$user" --password "$password" \
    >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
url=
for _ in $(seq 1 100); do
    url=$(head -n 1 "$work/server.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { echo "traydemo: the test server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
url=${url%/}
curl -sf -u "$user:$password" -X MKCOL "$url/remote.php/dav/files/$user/sub" >/dev/null

# The password where the program's credentials read it, never on a command line.
printf '%s' "$password" | secret-tool store --label="Veldora $user" \
    user "Veldora_$user:$url/:0" server Veldora type plaintext

cat >"$XDG_DATA_HOME/Veldora/veldora.cfg" <<EOF
[Veldora]
remotePollInterval=5000

[Accounts]
version=13
0\\version=13
0\\url=$url
0\\authType=http
0\\http_user=$user
0\\dav_user=$user
0\\Folders\\root\\localPath=$work/Root/
0\\Folders\\root\\targetPath=/
0\\Folders\\root\\paused=false
0\\Folders\\root\\version=2
0\\Folders\\root\\virtualFilesMode=off
0\\Folders\\sub\\localPath=$work/Sub/
0\\Folders\\sub\\targetPath=/sub
0\\Folders\\sub\\paused=false
0\\Folders\\sub\\version=2
0\\Folders\\sub\\virtualFilesMode=off
EOF

echo "traydemo: server $url (user $user), folders $work/Root (server root) and $work/Sub (/sub)"
echo "traydemo: log in $work/veldora.log; Ctrl-C ends it"
"$build/bin/veldora" --logfile "$work/veldora.log" --logflush
