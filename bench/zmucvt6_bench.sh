#!/usr/bin/env bash
# zmucvt6 on a 100,000-user ZMUSER.DAT (about 65 MB) against cp of the same
# file on the same disk, side by side in one run; best of REPS each.
#
#   bench/zmucvt6_bench.sh [USERS] [REPS]
#
# Uses the release build in build/ (built here when missing). The target is
# zmucvt6 within 3 times cp; the script exits 1 when it is slower.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
USERS=${1:-100000}
REPS=${2:-5}
BUILD=$ROOT/build

if [[ ! -x $BUILD/zmucvt6 || ! -x $BUILD/gensample ]]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j8 --target zmucvt6 gensample >/dev/null
fi

# Inside the build tree, so input, copy and result share one disk.
WORK=$(mktemp -d "$BUILD/zmucvt6-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$BUILD/gensample" . "$USERS" >/dev/null
INPUT_BYTES=$(stat -c %s ZMUSER.DAT)

now_ns() { date +%s%N; }

best_cp=
best_cvt=
for ((i = 1; i <= REPS; i++)); do
  sync
  t0=$(now_ns)
  cp ZMUSER.DAT COPY.DAT
  t1=$(now_ns)
  rm -f COPY.DAT
  sync
  t2=$(now_ns)
  "$BUILD/zmucvt6" ZMUSER.DAT >/dev/null
  t3=$(now_ns)
  # Back to the 2.27 file for the next round.
  [[ -f ZMUSER.OLD ]] || { echo "zmucvt6 did not convert" >&2; exit 2; }
  rm -f ZMUSER.DAT
  mv ZMUSER.OLD ZMUSER.DAT
  cp_ns=$((t1 - t0))
  cvt_ns=$((t3 - t2))
  [[ -z $best_cp || $cp_ns -lt $best_cp ]] && best_cp=$cp_ns
  [[ -z $best_cvt || $cvt_ns -lt $best_cvt ]] && best_cvt=$cvt_ns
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
    -v cp="$best_cp" -v cvt="$best_cvt" \
    -v rs="${rss_small:-?}" -v rl="${rss_large:-?}" 'BEGIN {
  printf "input       %d users, %.1f MB\n", users, bytes / 1e6
  printf "cp          %8.1f ms (best of %d)\n", cp / 1e6, reps
  printf "zmucvt6     %8.1f ms (best of %d)\n", cvt / 1e6, reps
  printf "ratio       %8.2f x cp (target 3.00)\n", cvt / cp
  printf "max RSS     %s KB at 1000 users, %s KB at %d users\n", rs, rl, users
  exit (cvt > 3 * cp) ? 1 : 0
}'
