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
# The configurations are CMakePresets.json's: test (build-asan/), noflush.
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"
# What killed runs left in the tests' lock directory goes before each run.
rm -rf build-asan/dosemu2-tree
ctest --preset test -j"$jobs" "$@"
if [ $# -eq 0 ]; then
  cmake --preset noflush >/dev/null
  cmake --build --preset noflush -j"$jobs" --target crash_tests zmucvt6 cvtzua zuapack
  rm -rf build-noflush/dosemu2-tree
  ZEMTRA_DOSEMU2_DIR="$PWD/build-noflush/dosemu2-tree" build-noflush/tests/crash_tests --gtest_brief=1
  tools/test-windows.sh
fi
