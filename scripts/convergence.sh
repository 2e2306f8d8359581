#!/usr/bin/env bash
# Long randomized convergence runs, before a release: any number of seeds for a
# chosen time, in parallel slices. Every failure in the logs names its seed and
# the command that reruns exactly that case.
#
#   scripts/convergence.sh [--minutes M] [--from SEED] [--count N] [--jobs J]
#                          [--files F] [--ops O] [--max-size BYTES] [--build DIR]
#
# Defaults: 10 minutes, seeds from 1000, as many as fit, 4 slices; the
# generator's tree sizes unless --files/--ops/--max-size say otherwise.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
minutes=10 from=1000 count=1000000 jobs=4 build="$top/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --from) from=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --files) export VELDORA_CONVERGENCE_FILES=$2; shift 2 ;;
    --ops) export VELDORA_CONVERGENCE_OPS=$2; shift 2 ;;
    --max-size) export VELDORA_CONVERGENCE_MAXSIZE=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
binary="$build/bin/tst_convergence"
[ -x "$binary" ] || { echo "no test program at $binary: build first" >&2; exit 2; }

logs=$(mktemp -d /tmp/veldora-convergence.XXXXXX)
export QT_QPA_PLATFORM=offscreen
export VELDORA_CONVERGENCE_BUDGET_MS=$((minutes * 60 * 1000))
# QtTest ends a test function after five minutes unless told otherwise; the last case
# and the shrinking of a failure may run past the budget.
export QTEST_FUNCTION_TIMEOUT=$(((minutes + 30) * 60 * 1000))
per=$(( (count + jobs - 1) / jobs ))
pids=()
for ((slice = 0; slice < jobs; slice++)); do
  low=$((from + slice * per))
  high=$((low + per - 1))
  [ $high -lt $((from + count)) ] || high=$((from + count - 1))
  [ $low -le $high ] || break
  VELDORA_CONVERGENCE_SEEDS="$low-$high" "$binary" testCases >"$logs/slice-$slice.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

cases=0 agitated=0 crashed=0 placeholders=0 encrypted=0 failed=0
for log in "$logs"/slice-*.log; do
  line=$(grep -o 'convergence: [0-9]* cases, [0-9]* agitated, [0-9]* with a crash, [0-9]* with placeholders, [0-9]* encrypted, [0-9]* failed' "$log" || true)
  # A slice that ended without its summary (a crash, QtTest's limit) has run cases all the same.
  [ -n "$line" ] || { echo "no summary in $log" >&2; status=1; }
  read -r c a k p e f <<<"$(echo "$line" | grep -o '[0-9]\+' | tr '\n' ' ')"
  cases=$((cases + ${c:-0})) agitated=$((agitated + ${a:-0})) crashed=$((crashed + ${k:-0}))
  placeholders=$((placeholders + ${p:-0})) encrypted=$((encrypted + ${e:-0})) failed=$((failed + ${f:-0}))
done
echo "convergence: $cases cases, $agitated agitated, $crashed with a crash, $placeholders with placeholders," \
  "$encrypted encrypted, $failed failed (logs in $logs)"
grep -h '^rerun: ' "$logs"/slice-*.log || true
exit $status
