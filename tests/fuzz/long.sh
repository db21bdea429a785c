#!/usr/bin/env bash
# A long coverage-guided run of one method through fuzz_methods:
#
#   bash tests/fuzz/long.sh METHOD INPUTS [PROCESSES] [BUILD]
#
# PROCESSES fuzzers (default 1) share one corpus under build/fuzz-long/METHOD,
# seeded with the method's example requests, until INPUTS inputs have run in
# all. BUILD is the directory of tests/fuzz/run.sh's output (default
# build/fuzz-fast; build/fuzz for AddressSanitizer). A fuzzer that stops on a
# finding leaves crash-*/timeout-*/oom-* beside the corpus and is started
# again with a new seed, so one finding does not end the run. Prints the
# inputs run and the findings at the end. To add processes to a run under
# way, start another with VELMOR_FUZZ_LONG_PART set to a number of its own
# (1-9): it shares the corpus and counts its own inputs. Each input runs on
# one thread (VELMOR_FUZZ_THREADS, default 1: one fuzzer per core; any other
# value lets the input choose 1 or 2 threads, as in the test command) and may take
# VELMOR_FUZZ_TIMEOUT seconds (default 60: the largest requests inside the
# parameters' ranges take half a minute on a loaded machine).
#
# A corpus grown for long leans to the slowest requests (each new path is
# usually a heavier one), so inputs per second fall with time. With
# VELMOR_FUZZ_ROUND=S every fuzzer instead starts afresh from the seeds each S
# seconds, with a corpus of its own and a new seed: many shallow runs rather
# than one deep one.
set -euo pipefail
cd "$(dirname "$0")/../.."

method=$1
total=$2
procs=${3:-1}
build=${4:-build/fuzz-fast}
part=${VELMOR_FUZZ_LONG_PART:-0}
dir=build/fuzz-long/$method
mkdir -p "$dir/corpus" "$dir/logs"
cp "$build"/method_corpus/"$method"-* "$dir/corpus/"

# Inputs a finished fuzzer ran: its final statistics, or, after a finding,
# the count it keeps every 500 runs.
ran() {
  local log=$1 counts=$2 n
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ -z "$n" ] && [ -f "$counts" ]; then n=$(awk -v m="$method" '$1 == m {print $2}' "$counts"); fi
  echo "${n:-0}"
}

one() {
  local p=$1 left=$(( total / procs + (p <= total % procs ? 1 : 0) )) round=0
  while [ "$left" -gt 0 ]; do
    round=$((round + 1))
    local tag=$p-$round
    [ "$part" = 0 ] || tag=p$part-$tag
    echo "$tag" >>"$dir/logs/tags-$part"
    local corpus=$dir/corpus limit=() guard=()
    if [ -n "${VELMOR_FUZZ_ROUND:-}" ]; then
      corpus=$dir/round-$tag
      rm -rf "$corpus"
      mkdir -p "$corpus"
      cp "$build"/method_corpus/"$method"-* "$corpus/"
      limit=(-max_total_time="$VELMOR_FUZZ_ROUND")
      # Without AddressSanitizer, libFuzzer's timeout handler can lock itself
      # in malloc when the alarm lands inside free: such a round is ended from
      # outside, and its runs are read from the counts it kept.
      guard=(timeout -s KILL $((VELMOR_FUZZ_ROUND + 3 * ${VELMOR_FUZZ_TIMEOUT:-60})))
    fi
    VELMOR_FUZZ_METHOD=$method VELMOR_FUZZ_COUNTS="$dir/logs/counts-$tag" \
      VELMOR_FUZZ_THREADS=${VELMOR_FUZZ_THREADS:-1} \
      "${guard[@]}" "$build/fuzz_methods" -runs="$left" -seed=$(((part * 100 + p) * 1000 + round)) -max_len=128 \
      -timeout="${VELMOR_FUZZ_TIMEOUT:-60}" \
      -rss_limit_mb=2560 -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$dir/" \
      "${limit[@]}" "$corpus" >"$dir/logs/run-$tag.log" 2>&1 || true
    [ "$corpus" = "$dir/corpus" ] || rm -rf "$corpus"
    local n
    n=$(ran "$dir/logs/run-$tag.log" "$dir/logs/counts-$tag")
    [ "$n" -gt 0 ] || n=1  # never loop forever on a fuzzer that cannot start
    left=$((left - n))
  done
}

rm -f "$dir/logs/tags-$part"
start=$(date +%s)
for p in $(seq 1 "$procs"); do one "$p" & done
wait
inputs=0
while read -r tag; do
  inputs=$((inputs + $(ran "$dir/logs/run-$tag.log" "$dir/logs/counts-$tag")))
done <"$dir/logs/tags-$part"
findings=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
echo "$method: $inputs inputs in $(( $(date +%s) - start )) s, $procs processes, $findings findings"
