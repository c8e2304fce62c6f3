#!/usr/bin/env bash
# The Windows build of zmucvt6 under Wine on a 100,000-user ZMUSER.DAT (about
# 65 MB), against cmd's copy of the same file inside Wine and cp outside it,
# side by side in one run; best of REPS each. Reports only: Wine's file I/O
# is not Windows'.
#
#   bench/zmucvt6_wine_bench.sh [USERS] [REPS]
#
# Builds the release programs in build-windows/ when missing (tools/build-windows.sh)
# and runs them in a fresh Wine prefix of its own.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
USERS=${1:-100000}
REPS=${2:-5}
BUILD=$ROOT/build-windows
LOADER=/usr/lib/wine/wine64

if [[ ! -f $BUILD/zmucvt6.exe || ! -f $BUILD/gensample.exe ]]; then
  "$ROOT/tools/build-windows.sh" >/dev/null
  cmake --build "$BUILD" -j8 --target gensample >/dev/null
fi

WORK=$(mktemp -d "$BUILD/zmucvt6-bench.XXXXXX")
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zemtra-wine-bench-XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe,winedbg.exe=d" LC_ALL=C.UTF-8
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WORK" "$WINEPREFIX"' EXIT
wineserver -p
wineboot --init >/dev/null 2>&1
cd "$WORK"
"$LOADER" "$BUILD/gensample.exe" . "$USERS" >/dev/null
INPUT_BYTES=$(stat -c %s ZMUSER.DAT)

now_ns() { date +%s%N; }
best() { [[ -z $1 || $2 -lt $1 ]] && echo "$2" || echo "$1"; }

# A program that does nothing: what one start under Wine costs.
"$LOADER" cmd /c exit >/dev/null 2>&1
best_cp= best_copy= best_cvt= best_start=
for ((i = 1; i <= REPS; i++)); do
  sync
  t0=$(now_ns); cp ZMUSER.DAT COPY.DAT; t1=$(now_ns)
  rm -f COPY.DAT
  sync
  t2=$(now_ns); "$LOADER" cmd /c copy ZMUSER.DAT COPY.DAT >/dev/null; t3=$(now_ns)
  rm -f COPY.DAT
  sync
  t4=$(now_ns); "$LOADER" "$BUILD/zmucvt6.exe" ZMUSER.DAT >/dev/null; t5=$(now_ns)
  [[ -f ZMUSER.OLD ]] || { echo "zmucvt6 did not convert" >&2; exit 2; }
  rm -f ZMUSER.DAT
  mv ZMUSER.OLD ZMUSER.DAT
  t6=$(now_ns); "$LOADER" cmd /c exit >/dev/null; t7=$(now_ns)
  best_cp=$(best "$best_cp" $((t1 - t0)))
  best_copy=$(best "$best_copy" $((t3 - t2)))
  best_cvt=$(best "$best_cvt" $((t5 - t4)))
  best_start=$(best "$best_start" $((t7 - t6)))
done

awk -v users="$USERS" -v bytes="$INPUT_BYTES" -v reps="$REPS" -v cp="$best_cp" \
    -v copy="$best_copy" -v cvt="$best_cvt" -v start="$best_start" 'BEGIN {
  printf "input          %d users, %.1f MB\n", users, bytes / 1e6
  printf "cp (Linux)     %8.1f ms (best of %d)\n", cp / 1e6, reps
  printf "copy (Wine)    %8.1f ms (best of %d)\n", copy / 1e6, reps
  printf "zmucvt6.exe    %8.1f ms (best of %d)\n", cvt / 1e6, reps
  printf "start (Wine)   %8.1f ms (cmd /c exit, best of %d)\n", start / 1e6, reps
  printf "ratio          %8.2f x copy in Wine, %.2f x cp\n", cvt / copy, cvt / cp
}'
