#!/usr/bin/env bash
# tools/check-windows-seam.sh: fails when the Windows backend calls Win32 outside its call table.
# Reads the imports of each object of dos/windows/ in a Windows build (default
# build-windows): only syscalls.cpp may import from the system; the others may
# take only what reaches no system, the thread's last error and the UTF-8
# conversions, so that the fault plan reaches every call (dos/windows/syscalls.h).
set -euo pipefail
build=${1:-build-windows}
allowed='^(GetLastError|MultiByteToWideChar|WideCharToMultiByte)$'
objs=$(find "$build/CMakeFiles/dos.dir" -path '*/dos.dir/dos/windows/*.obj' 2>/dev/null | sort || true)
if [ -z "$objs" ]; then
  echo "no objects of dos/windows/ in $build" >&2
  exit 1
fi
status=0
for obj in $objs; do
  case "$obj" in */syscalls.cpp.obj) continue ;; esac
  outside=$(x86_64-w64-mingw32-nm -u "$obj" | sed -n 's/^ *U __imp_//p' | grep -vE "$allowed" || true)
  if [ -n "$outside" ]; then
    echo "${obj##*/dos.dir/} calls Win32 outside dos/windows/syscalls.cpp:" $outside >&2
    status=1
  fi
done
exit "$status"
