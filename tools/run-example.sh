#!/usr/bin/env bash
# Installs what is needed, builds the worker and velmor-run, and runs a
# shipped example request through the worker process.
#
#   bash tools/run-example.sh          the opgd method on examples/opgd
#   bash tools/run-example.sh gc       the gc method on examples/gc
#   bash tools/run-example.sh mean     the hidden __example_mean method
#   bash tools/run-example.sh gcf      the gcf field step on examples/gcf
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build build/release -j "$(nproc)" --target velmorworker velmor-run >&2

case "${1:-opgd}" in
  mean)
    build/release/velmor-run __example_mean "$(cat examples/example_mean.json)" data=examples/example_mean.csv ;;
  opgd)
    build/release/velmor-run opgd "$(cat examples/opgd/opgd.json)" data=examples/opgd/opgd.csv ;;
  gc)
    build/release/velmor-run gc "$(cat examples/gc/gc.json)" data=examples/gc/gc.csv \
      boundary=examples/gc/boundary.csv ;;
  gcf)
    build/release/velmor-run gcf "$(cat examples/gcf/field.json)" grid=examples/gcf/field.csv ;;
  *)
    echo "usage: bash tools/run-example.sh [opgd|gc|gcf|mean]" >&2; exit 2 ;;
esac
