#!/usr/bin/env bash
# Builds the three programs as Windows console programs with MinGW-w64:
# build-windows/zmucvt6.exe, cvtzua.exe and zuapack.exe (no tests), and checks
# that they import nothing but KERNEL32 and msvcrt, and that the backend
# calls Win32 only through its call table.
# Needs the package g++-mingw-w64-x86-64-posix.
set -euo pipefail
cd "$(dirname "$0")/.."
# The configuration is CMakePresets.json's mingw.
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j"$(nproc)" --target zmucvt6 cvtzua zuapack
tools/check-windows-seam.sh build-windows
tools/check-windows-imports.sh build-windows/zmucvt6.exe build-windows/cvtzua.exe \
  build-windows/zuapack.exe
