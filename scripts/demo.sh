#!/bin/sh
# A first run of veldoracmd against the bundled test server, on loopback, in a
# throwaway folder: sync a sample folder up, change a file on each side, sync
# again, and show both trees. On a fresh machine it first installs what it
# needs and builds the two programs (scripts/setup.sh):
#
#     scripts/demo.sh [--keep]
#
# --keep leaves the throwaway folder (server data, local folder, logs) in place.
# VELDORA_BUILD_DIR chooses the build folder (default: build/ in the tree).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${VELDORA_BUILD_DIR:-$here/build}
cmd=$build/bin/veldoracmd
server=$build/bin/veldora-testserver
keep=no
[ "${1:-}" = "--keep" ] && keep=yes

# Always through the set-up: it installs what is missing and rebuilds only
# what changed, so a fresh clone and a stale build both end up current.
echo "demo: setting up (packages, then veldoracmd and the test server)..."
setup_log=$(mktemp "${TMPDIR:-/tmp}/veldora-demo-setup.XXXXXX")
if ! VELDORA_TARGETS="veldoracmd veldora-testserver" "$here/scripts/setup.sh" >"$setup_log" 2>&1; then
    echo "demo: the set-up failed; its output:" >&2
    tail -n 40 "$setup_log" >&2
    rm -f "$setup_log"
    exit 1
fi
rm -f "$setup_log"
command -v curl >/dev/null || { echo "demo: curl is needed for the server-side change" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/veldora-demo.XXXXXX")
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    if [ "$keep" = yes ]; then echo "Kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT INT TERM

user=demo
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
local_dir=$work/local
mkdir -p "$local_dir" "$work/server"

# The server picks a free port and prints its address on its first line.
"$server" --root "$work/server" --port 0 --user "$user" --password "$password" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
url=
for _ in $(seq 1 100); do
    url=$(head -n 1 "$work/server.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { echo "demo: the test server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
dav=${url%/}/remote.php/dav/files/$user

# The credentials go through the environment, not the command line, where
# every local user could read them.
export QM_USER=$user QM_PASSWORD=$password
runs=0
sync_once() {
    runs=$((runs + 1))
    log=$work/veldoracmd-$runs.log
    if "$cmd" --non-interactive "$local_dir" "$url" >"$log" 2>&1; then
        echo "   veldoracmd finished: exit code 0"
    else
        code=$?
        echo "   veldoracmd failed: exit code $code (log: $log)"
        keep=yes
        exit "$code"
    fi
    # What the run carried out, read from its log.
    grep -o 'Completed propagation of "[^"]*" by TWC::[A-Za-z0-9]*' "$log" |
        sed -n -e 's/.*of "\(.*\)" by TWC::PropagateUpload.*/uploaded|\1/p' \
            -e 's/.*of "\(.*\)" by TWC::PropagateDownload.*/downloaded|\1/p' \
            -e 's/.*of "\(.*\)" by TWC::PropagateRemoteMkdir.*/folder made on the server|\1/p' \
            -e 's/.*of "\(.*\)" by TWC::PropagateLocalMkdir.*/folder made locally|\1/p' \
            -e 's/.*of "\(.*\)" by TWC::PropagateRemoteDelete.*/removed on the server|\1/p' \
            -e 's/.*of "\(.*\)" by TWC::PropagateLocalRemove.*/removed locally|\1/p' \
            -e 's/.*of "\(.*\)" by TWC::PropagateRemoteMove.*/moved on the server|\1/p' \
            -e 's/.*of "\(.*\)" by TWC::PropagateLocalRename.*/renamed locally|\1/p' |
        awk -F'|' '{ printf "   %-26s %s\n", $1, $2 }' || true
}
tree() { # folder: every file with its size and the first bytes of its SHA-1, journals left out
    (cd "$1" && find . -type f ! -name '.sync_*.db*' | LC_ALL=C sort | while read -r f; do
        printf '   %-28s %6s bytes  %s\n' "${f#./}" "$(wc -c <"$f" | tr -d ' ')" "$(sha1sum "$f" | cut -c1-12)"
    done)
}

echo "Test server: $url (user $user, data in $work/server)"
echo
echo "1. A sample local folder"
mkdir -p "$local_dir/Documents" "$local_dir/Photos"
echo "Hello from Veldora." >"$local_dir/hello.txt"
printf 'Shopping list\n- bread\n- tea\n' >"$local_dir/Documents/list.txt"
echo "To be removed." >"$local_dir/Documents/old-draft.txt"
head -c 200000 /dev/urandom >"$local_dir/Photos/holiday.jpg"
tree "$local_dir"

echo
echo "2. First sync: everything goes up"
sync_once
echo "   On the server:"
tree "$work/server/data/$user"

echo
echo "3. A change on each side"
echo "   server: notes/from-server.txt is uploaded with curl, Documents/list.txt is changed"
curl -fsS -u "$user:$password" -X MKCOL "$dav/notes" >/dev/null
printf 'Written through WebDAV.\n' | curl -fsS -u "$user:$password" -T - "$dav/notes/from-server.txt" >/dev/null
printf 'Shopping list\n- bread\n- tea\n- milk (added on the server)\n' | curl -fsS -u "$user:$password" -T - "$dav/Documents/list.txt" >/dev/null
echo "   local:  hello.txt is edited, Documents/old-draft.txt is deleted"
echo "Hello again, edited locally." >"$local_dir/hello.txt"
rm "$local_dir/Documents/old-draft.txt"

echo
echo "4. Second sync: both changes cross over"
sync_once

echo
echo "5. Both trees"
echo "   Local ($local_dir):"
tree "$local_dir" | tee "$work/local.tree"
echo "   Server:"
tree "$work/server/data/$user" | tee "$work/server.tree"
echo
if cmp -s "$work/local.tree" "$work/server.tree"; then
    echo "The local folder and the server hold the same files."
else
    echo "The trees differ (log: $work/veldoracmd.log)."
    keep=yes
    exit 1
fi
