#!/usr/bin/env bash
# Installs what is needed, builds the worker and velmor-run, and runs a
# shipped example request through the worker process.
#
#   bash tools/run-example.sh          the opgd method on examples/opgd
#   bash tools/run-example.sh METHOD   another method on examples/METHOD
#                                      (gcf, gc, lisp, dsi, gos, sie, sda, sdo)
#   bash tools/run-example.sh gcf-select   the gcf select step on examples/gcf/select.json
#   bash tools/run-example.sh gcf-predict  the gcf predict step on examples/gcf/predict.json
#   bash tools/run-example.sh sda-select   the sda select step on examples/sda/select.json (sdo-select likewise)
#   bash tools/run-example.sh sda-cv       the sda cv step on examples/sda/cv.json (sdo-cv likewise)
#   bash tools/run-example.sh mean     the hidden __example_mean method
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build build/release -j "$(nproc)" --target velmorworker velmor-run >&2

run() { build/release/velmor-run "$@"; }
case "${1:-opgd}" in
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
    echo "usage: bash tools/run-example.sh [opgd|gcf|gcf-select|gcf-predict|gc|lisp|dsi|gos|sie|sda|sdo|sda-select|sdo-select|sda-cv|sdo-cv|mean]" >&2; exit 2 ;;
esac
