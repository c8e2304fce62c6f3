#!/usr/bin/env bash
# Builds the test configuration (sanitizers, fault seam) in build-asan/ and
# runs every test: unit tests and the black-box suite. Fails when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZEMTRA_SANITIZE=ON -DZEMTRA_FAULTS=ON >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@"
