#!/usr/bin/env bash
# Installs what is needed, builds the worker and velmor-run, and runs a
# shipped example request through the worker process. The result (JSON) is
# the only thing written to standard output; progress, package and build
# output go to standard error.
#
#   bash tools/run-example.sh          the opgd method on examples/opgd
#   bash tools/run-example.sh METHOD   another method on examples/METHOD
#                                      (gcf, gc, lisp, dsi, gos, sie, sda, sdo)
#   bash tools/run-example.sh gcf-select   the gcf select step on examples/gcf/select.json
#   bash tools/run-example.sh gcf-predict  the gcf predict step on examples/gcf/predict.json
#   bash tools/run-example.sh sda-select   the sda select step on examples/sda/select.json (sdo-select likewise)
#   bash tools/run-example.sh sda-cv       the sda cv step on examples/sda/cv.json (sdo-cv likewise)
#   bash tools/run-example.sh mean     the hidden __example_mean method
#   bash tools/run-example.sh NAME --charts DIR
#                                      also draws the result's chart documents
#                                      into DIR with tools/chart_preview.py
#
# The package check and the configure step run only on a first run or when
# tools/install-deps.sh changed; the build runs only when a source file is
# newer than the programs. VELMOR_JOBS sets the build's job count (default:
# the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

name=opgd
charts=""
while (($#)); do
  case "$1" in
    --charts)
      (($# >= 2)) || { echo "run-example: --charts needs a directory" >&2; exit 2; }
      charts=$2; shift 2 ;;
    --charts=*) charts=${1#--charts=}; shift ;;
    *) name=$1; shift ;;
  esac
done

build=build/release  # the binary directory of the preset "release"
jobs=${VELMOR_JOBS:-$(nproc)}

# Packages: once, and again whenever the list in install-deps.sh changes.
stamp=$build/.run-example-deps
want=$(cksum < tools/install-deps.sh)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || ! command -v cmake >/dev/null; then
  bash tools/install-deps.sh >&2
  mkdir -p "$build"
  echo "$want" > "$stamp"
fi
if [ -n "$charts" ] && ! /usr/bin/python3 -c "import matplotlib" 2>/dev/null; then
  bash tools/install-deps.sh python3-matplotlib >&2
fi

# Configure once; later builds re-run cmake by themselves when a CMakeLists.txt changes.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release >&2
fi
# Build when a program is missing or any source changed since the last build
# made here (a stamp, since a build with nothing to do leaves the programs as
# they were).
built=$build/.run-example-built
if [ ! -x "$build/velmorworker" ] || [ ! -x "$build/velmor-run" ] || [ ! -f "$built" ] ||
   [ -n "$(find . -path ./build -prune -o -newer "$built" \
             \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' -o -name CMakeLists.txt \) -print -quit)" ]; then
  touch "$built.new"
  cmake --build "$build" -j "$jobs" --target velmorworker velmor-run >&2
  mv "$built.new" "$built"
fi

run() {
  if [ -z "$charts" ]; then
    "$build/velmor-run" "$@"
    return
  fi
  local result rc=0
  result=$(mktemp)
  "$build/velmor-run" "$@" > "$result" || rc=$?
  cat "$result"
  if [ -s "$result" ]; then
    /usr/bin/python3 tools/chart_preview.py "$result" "$charts" >&2 || rc=$?
  fi
  rm -f "$result"
  return "$rc"
}
case "$name" in
  mean) run __example_mean "$(cat examples/example_mean.json)" data=examples/example_mean.csv ;;
  opgd) run opgd "$(cat examples/opgd/opgd.json)" data=examples/opgd/opgd.csv ;;
  gcf) run gcf "$(cat examples/gcf/field.json)" grid=examples/gcf/field.csv ;;
  gcf-select) run gcf "$(cat examples/gcf/select.json)" grid=examples/gcf/select_grid.csv \
                  samples=examples/gcf/select_samples.csv ;;
  gcf-predict) run gcf "$(cat examples/gcf/predict.json)" grid=examples/gcf/select_grid.csv \
                   samples=examples/gcf/select_samples.csv ;;
  gc) run gc "$(cat examples/gc/gc.json)" data=examples/gc/gc.csv boundary=examples/gc/boundary.csv ;;
  lisp) run lisp "$(cat examples/lisp/lisp.json)" data=examples/lisp/lisp.csv ;;
  dsi) run dsi "$(cat examples/dsi/dsi.json)" data=examples/dsi/dsi.csv ;;
  gos) run gos "$(cat examples/gos/gos_grid.json)" samples=examples/gos/samples.csv grid=examples/gos/grid.csv ;;
  sie) run sie "$(cat examples/sie/sie.json)" data=examples/sie/sie.csv ;;
  sda) run sda "$(cat examples/sda/sda.json)" samples=examples/sda/samples.csv grid=examples/sda/grid.csv ;;
  sdo) run sdo "$(cat examples/sdo/sdo.json)" samples=examples/sdo/samples.csv grid=examples/sdo/grid.csv ;;
  sda-select) run sda "$(cat examples/sda/select.json)" samples=examples/sda/select_samples.csv ;;
  sdo-select) run sdo "$(cat examples/sdo/select.json)" samples=examples/sdo/select_samples.csv ;;
  sda-cv) run sda "$(cat examples/sda/cv.json)" samples=examples/sda/select_samples.csv grid=examples/sda/grid.csv ;;
  sdo-cv) run sdo "$(cat examples/sdo/cv.json)" samples=examples/sdo/select_samples.csv grid=examples/sdo/grid.csv ;;
  *)
    echo "usage: bash tools/run-example.sh [opgd|gcf|gcf-select|gcf-predict|gc|lisp|dsi|gos|sie|sda|sdo|sda-select|sdo-select|sda-cv|sdo-cv|mean] [--charts DIR]" >&2; exit 2 ;;
esac
