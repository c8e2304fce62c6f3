#!/usr/bin/env bash
# zmucvt6 on a 100,000-user ZMUSER.DAT (about 65 MB) against the floor of a
# durable copy: cp of the same file followed by sync of the copy, on the same
# disk, side by side in one run; best of REPS each. Also zmucvt6 built with
# its flushes taken out (ZEMTRA_NO_FLUSH), so that the cost of the flushes
# alone shows, and cp without the sync.
#
#   bench/zmucvt6_bench.sh [USERS] [REPS]
#
# Uses the release build in build/ and build-noflush-release/ (built here
# when missing). The target is zmucvt6 within 1.5 times cp + sync; the script
# exits 1 when it is slower.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
USERS=${1:-100000}
REPS=${2:-5}
BUILD=$ROOT/build
NOFLUSH=$ROOT/build-noflush-release

if [[ ! -x $BUILD/zmucvt6 || ! -x $BUILD/gensample ]]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j8 --target zmucvt6 gensample >/dev/null
fi
if [[ ! -x $NOFLUSH/zmucvt6 ]]; then
  cmake -S "$ROOT" -B "$NOFLUSH" -DCMAKE_BUILD_TYPE=Release -DZEMTRA_TESTS=OFF -DZEMTRA_NO_FLUSH=ON >/dev/null
  cmake --build "$NOFLUSH" -j8 --target zmucvt6 zuapack >/dev/null
fi

# Inside the build tree, so input, copy and result share one disk.
WORK=$(mktemp -d "$BUILD/zmucvt6-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$BUILD/gensample" . "$USERS" >/dev/null
INPUT_BYTES=$(stat -c %s ZMUSER.DAT)
cat ZMUSER.DAT >/dev/null

now_ns() { date +%s%N; }

# Converts and puts the 2.27 file back for the next round; prints nanoseconds.
convert_ns() {
  local t0 t1
  sync
  t0=$(now_ns)
  "$1" ZMUSER.DAT >/dev/null
  t1=$(now_ns)
  [[ -f ZMUSER.OLD ]] || { echo "zmucvt6 did not convert" >&2; exit 2; }
  RESULT_BYTES=$(stat -c %s ZMUSER.DAT)
  rm -f ZMUSER.DAT
  mv ZMUSER.OLD ZMUSER.DAT
  echo $((t1 - t0))
}

best() { [[ -z $1 || $2 -lt $1 ]] && echo "$2" || echo "$1"; }

best_cp=
best_floor=
best_cvt=
best_noflush=
for ((i = 1; i <= REPS; i++)); do
  sync
  t0=$(now_ns)
  cp ZMUSER.DAT COPY.DAT
  t1=$(now_ns)
  rm -f COPY.DAT
  sync
  t2=$(now_ns)
  cp ZMUSER.DAT COPY.DAT
  sync COPY.DAT
  t3=$(now_ns)
  rm -f COPY.DAT
  best_cp=$(best "$best_cp" $((t1 - t0)))
  best_floor=$(best "$best_floor" $((t3 - t2)))
  best_cvt=$(best "$best_cvt" "$(convert_ns "$BUILD/zmucvt6")")
  best_noflush=$(best "$best_noflush" "$(convert_ns "$NOFLUSH/zmucvt6")")
done

# Memory: the peak stays the same whatever the size of the file.
rss_kb() {
  local dir=$1 users=$2
  mkdir -p "$dir"
  "$BUILD/gensample" "$dir" "$users" >/dev/null
  (cd "$dir" && /usr/bin/time -f %M "$BUILD/zmucvt6" ZMUSER.DAT 2>&1 >/dev/null)
}
if [[ -x /usr/bin/time ]]; then
  rss_small=$(rss_kb small 1000)
  rss_large=$(cd "$WORK" && /usr/bin/time -f %M "$BUILD/zmucvt6" ZMUSER.DAT 2>&1 >/dev/null)
fi

# Result check: one 616-byte record per 649-byte input record.
RESULT_BYTES=$(stat -c %s ZMUSER.DAT)
if ((RESULT_BYTES != INPUT_BYTES / 649 * 616)); then
  echo "unexpected result size $RESULT_BYTES" >&2
  exit 2
fi

awk -v users="$USERS" -v bytes="$INPUT_BYTES" -v reps="$REPS" \
    -v cp="$best_cp" -v floor="$best_floor" -v cvt="$best_cvt" -v nf="$best_noflush" \
    -v rs="${rss_small:-?}" -v rl="${rss_large:-?}" 'BEGIN {
  printf "input             %d users, %.1f MB; best of %d\n", users, bytes / 1e6, reps
  printf "cp                %8.1f ms\n", cp / 1e6
  printf "cp + sync         %8.1f ms (the floor)\n", floor / 1e6
  printf "zmucvt6           %8.1f ms, %.2f x the floor (target 1.50)\n", cvt / 1e6, cvt / floor
  printf "without flushes   %8.1f ms; the flushes cost %.1f ms\n", nf / 1e6, (cvt - nf) / 1e6
  printf "max RSS           %s KB at 1000 users, %s KB at %d users\n", rs, rl, users
  exit (cvt > 1.5 * floor) ? 1 : 0
}'
