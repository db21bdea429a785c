#!/usr/bin/env bash
# Builds the benchmarks (Release, -O2), runs every bench/bench_*.cpp and, where
# R is installed, its R peer bench/bench_*.R, and prints one markdown table:
# the machine (cores, CPU, memory, load before and after, commit), then per
# measured kernel its time, peak memory, the R time and ratio, and how the time
# grows with the size.
#
#   bench/run-all.sh [--quick] [name ...]     e.g. bench/run-all.sh kmeans loess
#
# --quick runs each benchmark at its smallest configurable size and skips the R
# peers (their sizes are the full ones). The table is also written to
# <build>/logs/results.md.
#
# Environment: VELMOR_BENCH_JOBS build jobs (default 4), VELMOR_BENCH_BUILD
# build directory of the preset "bench" (default build/bench),
# VELMOR_BENCH_NO_R=1 skips the peers.
# The R peers need R and its packages:
#   apt-get install -y r-base-core r-cran-ranger r-cran-randomforest r-cran-rpart r-cran-spdep
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELMOR_BENCH_BUILD:-build/bench}
jobs=${VELMOR_BENCH_JOBS:-4}
logs=$build/logs

quick=0
names=()
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) names+=("${arg#bench_}") ;;
  esac
done
if [ ${#names[@]} -eq 0 ]; then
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

# The runs of one benchmark, one line of arguments per process. A benchmark
# that measures one configuration per process (its own peak memory) gets one
# line per configuration; the others run once with their own defaults.
runs_of() {
  local name=$1
  if [ $quick = 1 ]; then
    case "$name" in
      methods) echo "--quick" ;;
      sd) printf '%s\n' "sda 8 1000 20000" "sdo 8 1000 20000" ;;
      gos | gcf_predict) echo "--threads 8" ;;
      gcf_field) echo "10000" ;;
      lisp_pipeline) echo "5000" ;;
      lisp_maxdist) echo "20000 5000" ;;
      randomforest) echo "2000 20 100" ;;
      ranger) echo "100" ;;
      *) echo "" ;;
    esac
  else
    case "$name" in
      sd) printf '%s\n' "sda 1" "sda 8" "sdo 1" "sdo 8" "sda_baseline 1 1000" "sda_baseline 8 1000" ;;
      gos | gcf_predict) printf '%s\n' "--threads 1" "--threads 8" ;;
      # Points over the whole globe leave the largest-distance search nothing
      # to prune: every pair is a candidate (761 s at 100000 points, 1 thread).
      lisp_maxdist) echo "100000 20000" ;;
      *) echo "" ;;
    esac
  fi
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)

cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

with_r=0
if [ $quick = 1 ]; then
  :
elif [ "${VELMOR_BENCH_NO_R:-0}" != 1 ] && command -v Rscript >/dev/null 2>&1; then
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
  log=$logs/bench_$name.log
  : >"$log"
  while IFS= read -r args; do
    echo "running bench_$name $args" >&2
    # shellcheck disable=SC2086  # the arguments are words
    if ! "$build/bench/bench_$name" $args >>"$log" 2>&1 </dev/null; then
      echo "bench_$name $args failed, see $log" >&2
    fi
  done < <(runs_of "$name")
  if ! grep -q '^BENCH ' "$log"; then
    echo "bench_$name printed no BENCH lines, see $log" >&2
  fi
  grep '^BENCH ' "$log" >>"$results" || true
  if [ $with_r = 1 ] && [ -f "bench/bench_$name.R" ]; then
    echo "running bench_$name.R" >&2
    if ! Rscript "bench/bench_$name.R" >"$logs/bench_$name.R.log" 2>&1; then
      echo "bench_$name.R failed, see $logs/bench_$name.R.log" >&2
    fi
    grep '^PEER ' "$logs/bench_$name.R.log" >>"$results" || true
  fi
done

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ "$commit" != unknown ] && [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit (with uncommitted changes)"
fi
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
memory=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)

{
  echo "| machine | |"
  echo "|---|---|"
  echo "| cores | $(nproc) |"
  echo "| CPU | ${cpu:-unknown} |"
  echo "| memory | $memory |"
  echo "| load before (1, 5, 15 min) | $load_before |"
  echo "| load after | $(load) |"
  echo "| commit | $commit |"
  echo "| date | $(date -u '+%Y-%m-%d %H:%M UTC') |"
  echo
  # One row per BENCH line; the PEER line of the same kernel and size (and
  # threads, when the peer states them) gives the R time and the ratio. The
  # growth compares a row with the smallest size of its kernel and thread
  # count, sizes read as the leading number of the size text: the time ratio
  # beside n log n's, in bold when it exceeds 1.5 times n log n's.
  awk '
    function field(key,   i, kv) {
      for (i = 2; i <= NF; ++i) {
        split($i, kv, "=")
        if (kv[1] == key) return substr($i, length(key) + 2)
      }
      return ""
    }
    function lead(s) { return match(s, /^[0-9]+/) ? substr(s, 1, RLENGTH) + 0 : 0 }
    function nlogn(n) { return n * log(n) }
    $1 == "PEER" {
      t = field("threads")
      peer[field("kernel") SUBSEP field("size") SUBSEP t] = field("seconds")
      next
    }
    $1 == "BENCH" {
      rows[++count] = $0
      n = lead(field("size")); g = field("kernel") SUBSEP field("threads")
      if (n > 1 && (!(g in base_n) || n < base_n[g])) { base_n[g] = n; base_s[g] = field("seconds") }
    }
    END {
      print "| kernel | size | threads | velmor s | peak MiB | R s | ratio | growth |"
      print "|---|---|---:|---:|---:|---:|---:|---|"
      for (r = 1; r <= count; ++r) {
        $0 = rows[r]
        k = field("kernel"); s = field("size"); t = field("threads"); sec = field("seconds")
        mem = field("peak_mib"); if (mem == "") mem = "-"
        key = k SUBSEP s SUBSEP t
        if (!(key in peer)) key = k SUBSEP s SUBSEP ""
        rs = "-"; ratio = "-"
        if (key in peer && peer[key] + 0 > 0) { rs = sprintf("%.4f", peer[key]); ratio = sprintf("%.2f", sec / peer[key]) }
        growth = ""
        n = lead(s); g = k SUBSEP t
        if (g in base_n && n > base_n[g] && base_s[g] + 0 > 0) {
          grew = sec / base_s[g]; bound = nlogn(n) / nlogn(base_n[g])
          growth = sprintf("%.1f× (n log n %.1f×)", grew, bound)
          if (grew > 1.5 * bound) growth = sprintf("**%.1f×** (n log n %.1f×) faster than n log n", grew, bound)
        }
        printf "| %s | %s | %s | %.4f | %s | %s | %s | %s |\n", k, s, t, sec, mem, rs, ratio, growth
      }
    }
  ' "$results"
  echo
  echo "ratio = velmor / R (below 1: velmor is faster); logs in $logs"
} | tee "$logs/results.md"
