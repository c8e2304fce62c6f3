#!/usr/bin/env bash
# Installs what this machine lacks for a task, from Debian's packages:
#   tools/setup.sh build    the programs (compiler, CMake)
#   tools/setup.sh tests    the above, the test tools (DOSBox and NASM among
#                           them), and the Windows build with Wine for the
#                           Windows suites
# As root it runs apt-get; otherwise it names the command to run and fails.
set -euo pipefail
what=${1:-tests}

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v make >/dev/null || missing+=(make)
lean=()  # installed without recommended packages: Wine's pull in far too much
if [ "$what" = tests ]; then
  command -v python3 >/dev/null || missing+=(python3)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  # The manual-page and package tests.
  command -v mandoc >/dev/null || missing+=(mandoc)
  command -v groff >/dev/null || missing+=(groff-base)
  command -v man >/dev/null || missing+=(man-db)
  command -v lintian >/dev/null || missing+=(lintian)
  command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
  command -v file >/dev/null || missing+=(file)
  command -v setsid >/dev/null || missing+=(util-linux)
  # The tests beside a DOS program: DOSBox runs one assembled with NASM.
  command -v dosbox >/dev/null || missing+=(dosbox)
  command -v nasm >/dev/null || missing+=(nasm)
  # The Windows build: the cross compiler, GoogleTest's sources and Wine.
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || lean+=(g++-mingw-w64-x86-64-posix)
  [ -f /usr/src/googletest/CMakeLists.txt ] || lean+=(googletest)
  [ -x /usr/lib/wine/wine64 ] || lean+=(wine64)
  command -v wineboot >/dev/null || lean+=(wine)
fi
[ ${#missing[@]} -eq 0 ] && [ ${#lean[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "missing packages; install them with:" >&2
  [ ${#missing[@]} -eq 0 ] || echo "  sudo apt-get install -y ${missing[*]}" >&2
  [ ${#lean[@]} -eq 0 ] || echo "  sudo apt-get install -y --no-install-recommends ${lean[*]}" >&2
  exit 1
fi
apt-get update
[ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
[ ${#lean[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${lean[@]}"
