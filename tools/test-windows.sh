#!/usr/bin/env bash
# Builds the Windows test configuration (MinGW-w64, the fault seam) in
# build-windows-test/ and runs the unit tests and the black-box suite through
# Wine, in a fresh Wine prefix of its own that is removed afterwards. Prints
# how many tests ran under Wine; fails when any fails. Arguments go to ctest.
# Needs g++-mingw-w64-x86-64-posix, googletest, wine64 and wine.
set -euo pipefail
cd "$(dirname "$0")/.."

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zemtra-wine-XXXXXX")
export WINEPREFIX
# No crash dialogs (a crashing .exe could otherwise report exit 0), no menu
# files in $HOME, no debug notices; a UTF-8 locale so that names beyond
# ASCII reach the file system.
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe,winedbg.exe=d" LC_ALL=C.UTF-8
log=$(mktemp "${TMPDIR:-/tmp}/zemtra-wine-log-XXXXXX")
cleanup() {
  wineserver -k >/dev/null 2>&1 || true  # this prefix's server only
  rm -rf "$WINEPREFIX" "$log"
}
trap cleanup EXIT

wineserver -p  # one server for every test, kept until the end
wineboot --init >/dev/null 2>&1

# The configuration is CMakePresets.json's mingw-test: its tests run through
# Wine's loader (CMAKE_CROSSCOMPILING_EMULATOR).
cmake --preset mingw-test >/dev/null
cmake --build --preset mingw-test -j"$(nproc)"
tools/check-windows-seam.sh build-windows-test
tools/check-windows-imports.sh build-windows-test/*.exe build-windows-test/tests/*.exe
status=0
ctest --preset mingw-test -j"${ZEMTRA_WINE_JOBS:-4}" "$@" | tee "$log" ||
  status=$?
ran=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
echo "Tests run under Wine: ${ran:-0}"
exit "$status"
