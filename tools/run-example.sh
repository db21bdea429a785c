#!/usr/bin/env bash
# Installs what is needed, builds the worker and velmor-run, and runs the
# shipped example request: the hidden __example_mean method on a small table.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
# Configured as tools/test.sh configures build/release, so that the two share
# one build instead of rebuilding everything for another build type.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build build/release -j "$(nproc)" --target velmorworker velmor-run

build/release/velmor-run __example_mean "$(cat examples/example_mean.json)" data=examples/example_mean.csv
