#!/usr/bin/env bash
# Runs litmus' basic, copymove and props suites against a fresh test server on a free loopback port.
set -euo pipefail
server=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/veldora-litmus.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$server" --root "$work/root" --user litmus --password litmus-pw >"$work/url" 2>"$work/server.log" &
pid=$!
for _ in $(seq 200); do [ -s "$work/url" ] && break; sleep 0.05; done
url=$(head -n 1 "$work/url")
[ -n "$url" ] || { echo "the test server did not start:"; cat "$work/server.log"; exit 1; }
cd "$work" # litmus writes its debug.log into the current folder
TESTS="basic copymove props" litmus "${url}remote.php/dav/files/litmus/" litmus litmus-pw
