#!/usr/bin/env bash
# Fails unless each given .exe imports nothing but the system's KERNEL32 and
# msvcrt, so that it runs on any Windows without further DLLs.
set -euo pipefail
status=0
for exe in "$@"; do
  others=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
           grep -viE '^(KERNEL32|msvcrt)\.dll$' || true)
  if [ -n "$others" ]; then
    echo "$exe imports more than KERNEL32 and msvcrt:" $others >&2
    status=1
  fi
done
exit "$status"
