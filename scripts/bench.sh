#!/usr/bin/env bash
# Builds the benchmarks, runs them one after the other and prints one table of
# ratios (ours against the baseline each benchmark measures in the same run).
#   scripts/bench.sh           every benchmark at its full size
#   scripts/bench.sh --quick   smaller trees and no 1 GiB transfers: under five minutes
#   scripts/bench.sh [--quick] bench_lscol bench_cmd ...   only the ones named
# Each benchmark's own output stays in build/bench-logs/ (VELDORA_BENCH_LOGS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELDORA_BUILD_DIR:-$top/build}

quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi

all=(bench_lscol bench_journal bench_logger bench_vio_local bench_exclude bench_testserver
  bench_syncengine bench_cmd bench_checksums bench_encryption bench_bandwidth bench_transfer bench_upload bench_cmdtransfer
  bench_folderwatcher bench_socketapi bench_tray bench_traywindow bench_wizard bench_advancedsetuppage bench_webview bench_addressfield bench_folderstatusmodel bench_accountsettings bench_settingsdialog
  bench_unifiedsearch bench_syncstatussummary bench_settingswidgets bench_folderwizard bench_trayuser bench_emoji bench_conflicts bench_notifications bench_sharing bench_sharemodel bench_shellextensions bench_socketupload bench_filedetails bench_shareview
  bench_updater)
# The quick set leaves out what moves or hashes a gigabyte.
quickset=(bench_lscol bench_journal bench_logger bench_vio_local bench_exclude bench_testserver
  bench_syncengine bench_cmd bench_folderwatcher bench_socketapi bench_traywindow bench_wizard bench_advancedsetuppage bench_webview bench_addressfield bench_folderstatusmodel bench_accountsettings bench_settingsdialog
  bench_unifiedsearch bench_syncstatussummary bench_settingswidgets bench_folderwizard bench_trayuser bench_emoji bench_conflicts bench_notifications bench_sharing bench_sharemodel bench_shellextensions bench_socketupload bench_filedetails bench_shareview)
if [ $# -gt 0 ]; then
  benches=("$@")
elif [ $quick -eq 1 ]; then
  benches=("${quickset[@]}")
else
  benches=("${all[@]}")
fi

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-5}
VELDORA_BUILD_DIR=${VELDORA_BUILD_DIR:-} VELDORA_TARGETS="${benches[*]}" "$top/scripts/setup.sh" >&2

logs=${VELDORA_BENCH_LOGS:-$build/bench-logs}
mkdir -p "$logs"
if [ $quick -eq 1 ]; then
  export BENCH_QUICK=1
  export VELDORA_BENCH_TREE_FILES=${VELDORA_BENCH_TREE_FILES:-2000}
  export VELDORA_BENCH_SMALL_FILES=${VELDORA_BENCH_SMALL_FILES:-300}
fi

status=0
for b in "${benches[@]}"; do
  echo "== $b" >&2
  start=$(date +%s)
  if ! (cd "$build" && QT_QPA_PLATFORM=offscreen "bin/$b") >"$logs/$b.log" 2>"$logs/$b.err"; then
    echo "$b failed, see $logs/$b.err" >&2
    status=1
  fi
  echo "   $(($(date +%s) - start)) s" >&2
done

# One table from the figures each benchmark prints. Ratios are ours/baseline,
# lower is better, except where the figure says "x faster".
echo
echo "load while running: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf '%-18s %-60s %10s\n' benchmark figure ratio
for b in "${benches[@]}"; do
  [ -f "$logs/$b.log" ] || continue
  perl -ne '
    BEGIN { $bench = shift @ARGV }
    sub row { printf "%-18s %-60s %10s\n", $bench, substr($_[0], 0, 60), $_[1] }
    chomp;
    if (/^(\S.*?)\s+-?[\d.]+ \S+\s+-?[\d.]+ \S+\s+(-?[\d.]+)$/) { row($1, $2) }
    elsif (/^(\S.*?)\s+ours\s+[\d.]+ ms\s+baseline\s+[\d.]+ ms\s+ratio\s+([\d.]+)(\s+\(.*\))?$/) { row($1, $2) }
    elsif (/^(.*): veldoracmd \d+ ms, rclone \d+ ms, rclone\/veldoracmd ([\d.]+)x$/) { row("$1 (x faster)", $2) }
    elsif (/^(peak memory .*?): .*rclone\/veldoracmd ([\d.]+)x$/) { row("$1 (x less)", $2) }
    elsif (/^ratio (.*): ([\d.]+)$/) { row($1, $2) }
    elsif (/^(.*?): median ratio ([\d.]+)/) { row($1, $2) }
    elsif (/^(longest single message): ([\d.]+ ms)$/) { row($1, $2) }
    elsif (/^(PROPFIND depth 1, 10 000 entries)\s+([\d.]+) ms/) { row("$1 (ms)", $2) }
  ' "$b" "$logs/$b.log"
done
exit $status
