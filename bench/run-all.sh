#!/usr/bin/env bash
# Builds the benchmarks (Release, -O2), runs every bench/bench_*.cpp and, where
# R is installed, its R peer bench/bench_*.R, and prints one table.
#
#   bench/run-all.sh [name ...]     e.g. bench/run-all.sh kmeans loess
#
# Environment: VELMOR_BENCH_JOBS build jobs (default 4), VELMOR_BENCH_BUILD
# build directory (default build/bench), VELMOR_BENCH_NO_R=1 skips the peers.
# The R peers need R and its packages:
#   apt-get install -y r-base-core r-cran-ranger r-cran-randomforest r-cran-rpart r-cran-spdep
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELMOR_BENCH_BUILD:-build/bench}
jobs=${VELMOR_BENCH_JOBS:-4}
logs=$build/logs

names=()
if [ $# -gt 0 ]; then
  for name in "$@"; do names+=("${name#bench_}"); done
else
  for src in bench/bench_*.cpp; do
    name=$(basename "$src" .cpp)
    names+=("${name#bench_}")
  done
fi
targets=()
for name in "${names[@]}"; do
  [ -f "bench/bench_$name.cpp" ] || { echo "no benchmark bench/bench_$name.cpp" >&2; exit 2; }
  targets+=("bench_$name")
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DBUILD_TESTING=OFF -DVELMOR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

with_r=0
if [ "${VELMOR_BENCH_NO_R:-0}" != 1 ] && command -v Rscript >/dev/null 2>&1; then
  with_r=1
else
  echo "R peers not run (Rscript not found or VELMOR_BENCH_NO_R=1); install them with:" >&2
  echo "  apt-get install -y r-base-core r-cran-ranger r-cran-randomforest r-cran-rpart r-cran-spdep" >&2
fi

# Scratch space where a benchmark may leave data for its peer (run after it).
mkdir -p "$logs"
VELMOR_BENCH_DIR=$(mktemp -d)
export VELMOR_BENCH_DIR
trap 'rm -rf "$VELMOR_BENCH_DIR"' EXIT

results=$logs/results.txt
: >"$results"
for name in "${names[@]}"; do
  echo "running bench_$name" >&2
  if ! "$build/bench/bench_$name" >"$logs/bench_$name.log" 2>&1; then
    echo "bench_$name failed, see $logs/bench_$name.log" >&2
  fi
  if ! grep -q '^BENCH ' "$logs/bench_$name.log"; then
    echo "bench_$name printed no BENCH lines, see $logs/bench_$name.log" >&2
  fi
  grep '^BENCH ' "$logs/bench_$name.log" >>"$results" || true
  if [ $with_r = 1 ] && [ -f "bench/bench_$name.R" ]; then
    echo "running bench_$name.R" >&2
    if ! Rscript "bench/bench_$name.R" >"$logs/bench_$name.R.log" 2>&1; then
      echo "bench_$name.R failed, see $logs/bench_$name.R.log" >&2
    fi
    grep '^PEER ' "$logs/bench_$name.R.log" >>"$results" || true
  fi
done

# One row per BENCH line; the PEER line of the same kernel and size (and
# threads, when the peer states them) gives the R time and the ratio.
awk '
  function field(key,   i, kv) {
    for (i = 2; i <= NF; ++i) {
      split($i, kv, "=")
      if (kv[1] == key) return substr($i, length(key) + 2)
    }
    return ""
  }
  $1 == "PEER" {
    t = field("threads")
    peer[field("kernel") SUBSEP field("size") SUBSEP t] = field("seconds")
    next
  }
  $1 == "BENCH" {
    rows[++count] = $0
  }
  END {
    printf "%-28s %-22s %7s %12s %10s %12s %8s\n", "kernel", "size", "threads", "velmor s", "peak MiB", "R s", "ratio"
    for (r = 1; r <= count; ++r) {
      $0 = rows[r]
      k = field("kernel"); s = field("size"); t = field("threads"); sec = field("seconds")
      mem = field("peak_mib"); if (mem == "") mem = "-"
      key = k SUBSEP s SUBSEP t
      if (!(key in peer)) key = k SUBSEP s SUBSEP ""
      if (key in peer && peer[key] + 0 > 0) {
        printf "%-28s %-22s %7s %12.4f %10s %12.4f %8.2f\n", k, s, t, sec, mem, peer[key], sec / peer[key]
      } else {
        printf "%-28s %-22s %7s %12.4f %10s %12s %8s\n", k, s, t, sec, mem, "-", "-"
      }
    }
    print "ratio = velmor / R (below 1: velmor is faster); logs in '"$logs"'"
  }
' "$results"
