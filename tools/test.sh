#!/usr/bin/env bash
# Builds the test configuration (sanitizers, fault seam) in build-asan/ and
# runs every test: unit tests, the black-box suite, the fault sweep and the
# crash-state test. Then, unless a ctest selection was given, the crash-state
# test once more in build-noflush/, where the flushes are taken out: there it
# must find the data a power cut loses without them, and the Windows build's
# suites under Wine (tools/test-windows.sh). What the machine lacks is
# installed first (tools/setup.sh). Fails when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh tests
jobs=$(nproc)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZEMTRA_SANITIZE=ON -DZEMTRA_FAULTS=ON >/dev/null
cmake --build build-asan -j"$jobs"
# What killed runs left in the tests' lock directory goes before each run.
rm -rf build-asan/dosemu2-tree
ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@"
if [ $# -eq 0 ]; then
  cmake -S . -B build-noflush -DCMAKE_BUILD_TYPE=Debug -DZEMTRA_FAULTS=ON -DZEMTRA_NO_FLUSH=ON >/dev/null
  cmake --build build-noflush -j"$jobs" --target crash_tests zmucvt6 cvtzua zuapack
  rm -rf build-noflush/dosemu2-tree
  ZEMTRA_DOSEMU2_DIR="$PWD/build-noflush/dosemu2-tree" build-noflush/tests/crash_tests --gtest_brief=1
  tools/test-windows.sh
fi
