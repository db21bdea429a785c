#!/usr/bin/env bash
# Installs what is needed, builds the worker and velmor-run, and runs the
# shipped example request: the hidden __example_mean method on a small table.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target velmorworker velmor-run

build/release/velmor-run __example_mean "$(cat examples/example_mean.json)" data=examples/example_mean.csv
