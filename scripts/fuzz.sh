#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang 14, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs them, each from its seed corpus in
# test/fuzz/corpus/<target>/ for a given time.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--no-build] [target...]
#
# Without targets it runs them all; 60 seconds each and 4 at a time unless told
# otherwise. What a run learns stays outside the tree, in $VELDORA_FUZZ_DIR
# (default /tmp/veldora-fuzz): <target>/corpus grows from run to run,
# <target>/artifacts keeps every input that crashed, leaked or hung, and
# <target>/log the last run's output. Exits non-zero when any target found one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

seconds=60
jobs=4
build=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
# libFuzzer reads a time of 0 as "no limit": a run here always ends by itself.
for n in "$seconds" "$jobs"; do
  case "$n" in ''|*[!0-9]*) n=0 ;; esac
  [ "$((10#$n))" -ge 1 ] || { echo "fuzz.sh: --seconds and --jobs take whole numbers from 1" >&2; exit 2; }
done

seeds=$top/test/fuzz/corpus
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$seeds"/*/; do targets+=("$(basename "$d")"); done
fi
for t in "${targets[@]}"; do
  [ -d "$seeds/$t" ] || { echo "fuzz.sh: no target $t (no folder $seeds/$t)" >&2; exit 2; }
done

if [ "$build" -eq 1 ]; then
  env -u VELDORA_BUILD_DIR VELDORA_PRESET=fuzz "$top/scripts/setup.sh"
fi
bin=$top/build-fuzz/bin
out=${VELDORA_FUZZ_DIR:-/tmp/veldora-fuzz}

# One target: new inputs go to the first folder, the seeds are only read.
# A single input that takes longer than the time-out counts as a hang.
run_one() {
  local t=$1 dir=$out/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$top/test/fuzz/lsan.supp "$bin/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$seeds/$t" >"$dir/log" 2>&1; then
    echo "$t: $(grep -a -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$') inputs in ${seconds}s, nothing found"
  else
    echo "$t: FOUND A FAULT; inputs in $dir/artifacts, output in $dir/log:"
    grep -a -E 'ERROR|SUMMARY|check failed|Test unit written|Base64' "$dir/log" | head -n 12 | sed 's/^/    /'
    return 1
  fi
}

for t in "${targets[@]}"; do
  [ -x "$bin/$t" ] || { echo "fuzz.sh: $bin/$t is not built (run without --no-build)" >&2; exit 2; }
done
failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: a target found a fault" >&2
  exit 1
fi
