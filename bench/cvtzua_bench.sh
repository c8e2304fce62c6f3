#!/usr/bin/env bash
# cvtzua on large boards, as a sysop runs it (quiet, sharing on, the log
# redirected to a file): boards of 20,000 and 100,000 users with 0 to 60
# selected areas each, and one of 500,000 users run five times a case:
#   (a) into an empty ZMUSER.ZUA,
#   (b) over its own result,
#   (c) over that result with 10% of the users' selections drawn again.
# Each case is set against cp of the user file plus the resulting ZMUSER.ZUA
# in the same run (min, median and max of RUNS runs each), with the maximum
# resident set of one more run beside what the engine may take: the image of
# ZMUSER.ZUA and 8 bytes a record (the process's own, a run over one user,
# comes first). The per-user engine runs once a case on
# the 20,000-user board (it takes about a minute a case there; at 100,000
# users it would take half an hour a case) and must leave the same file.
# At the end, the time a user takes at 500,000 users against 20,000 (by the
# medians). A virtual machine may set up its memory on first use (this
# one took 2.7 ms a megabyte, more than a run's own work): WARM=GB touches
# that much memory once before the runs.
#
#   bench/cvtzua_bench.sh [RUNS]            (needs the release build: build/cvtzua)
#   PERUSER=0 bench/cvtzua_bench.sh         leaves out the per-user engine
#   BIG=0 bench/cvtzua_bench.sh             leaves out the 500,000-user board
#   BIGRUNS=1 bench/cvtzua_bench.sh         runs it once a case
#   SIZES="20000" bench/cvtzua_bench.sh     other board sizes
#   WARM=16 bench/cvtzua_bench.sh           16 GB of memory touched first
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/cvtzua"
if [ ! -x "$bin" ]; then
  echo "no $bin: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
  exit 1
fi
runs=${1:-5}
peruser=${PERUSER:-1}
big=${BIG:-1}
bigruns=${BIGRUNS:-5}
sizes=${SIZES:-20000 100000}
# Inside the build tree, so input, copies and result share one disk.
work=$(mktemp -d "$root/build/cvtzua-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export ZEMTRA_SHARE=1
if [ "${WARM:-0}" != 0 ]; then
  python3 -c "import sys; n = int(sys.argv[1]) << 30; b = bytearray(n); b[::4096] = b'\x01' * (n // 4096)" "$WARM"
fi

# The clock in nanoseconds, read without starting a process (a date run
# would add milliseconds to every figure).
now() { local t=${EPOCHREALTIME/[.,]/}; REPLY=$((t * 1000)); }
[ -n "${EPOCHREALTIME:-}" ] || { echo "this script needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }
ms() { echo "scale=1; $1 / 1000000" | bc; }
# stats NS...: "min med max" in milliseconds
stats() {
  printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {printf "%.1f %.1f %.1f", a[1] / 1e6, a[int((NR + 1) / 2)] / 1e6, a[NR] / 1e6}'
}

# prepare CASE BOARD: the files a case starts from.
prepare() {
  rm -f ZMUSER.ZUA
  case $1 in
    a) cp "$2.dat" ZMUSER.DAT ;;
    b) cp "$2.a.zua" ZMUSER.ZUA; cp "$2.dat" ZMUSER.DAT ;;
    c) cp "$2.b.zua" ZMUSER.ZUA; cp "$2.changed.dat" ZMUSER.DAT ;;
  esac
  sync
}

# one_run ENGINE: nanoseconds of one run over what prepare left, in elapsed.
one_run() {
  local t0
  now; t0=$REPLY
  ZEMTRA_CVTZUA_ENGINE=$1 "$bin" ZMUSER.DAT -Q >cvtzua.log 2>cvtzua.err
  now; elapsed=$((REPLY - t0))
}

# one_cp ZUA: nanoseconds of cp of the case's user file and ZUA, in elapsed.
one_cp() {
  rm -f cp1 cp2
  sync
  local t0
  now; t0=$REPLY
  cp ZMUSER.DAT cp1
  cp "$1" cp2
  now; elapsed=$((REPLY - t0))
  rm -f cp1 cp2
}

declare -A what=([a]="(a) empty ZMUSER.ZUA" [b]="(b) over its own result" [c]="(c) 10% of the selections changed")
declare -A perUserNs
# bench_board USERS RUNS: the three cases on a board of USERS users.
bench_board() {
  local users=$1 n=$2 c
  python3 "$root/bench/gen_board.py" "$users.dat" "$users"
  python3 "$root/bench/gen_board.py" "$users.changed.dat" "$users" 10
  echo "board: $users users, $(stat -c %s "$users.dat") bytes of user file"
  printf '  %-34s %-20s %-20s %6s %6s %10s %10s %9s\n' "case" "indexed min/med/max" "cp min/med/max" "/cp" "/cp" \
    "max RSS" "image+8/rec" "per-user"
  printf '  %-34s %-20s %-20s %6s %6s %10s %10s %9s\n' "" "(ms)" "(ms)" "(min)" "(med)" "(KiB)" "(KiB)" "(ms)"
  for c in a b c; do
    local ti=() tc=() i
    for ((i = 0; i < n; i++)); do
      prepare "$c" "$users"
      one_run indexed
      ti+=("$elapsed")
      cp ZMUSER.ZUA "$users.$c.zua"
      one_cp "$users.$c.zua"
      tc+=("$elapsed")
    done
    read -r imin imed imax <<<"$(stats "${ti[@]}")"
    read -r cmin cmed cmax <<<"$(stats "${tc[@]}")"
    prepare "$c" "$users"
    /usr/bin/time -o rss -f "%M" "$bin" ZMUSER.DAT -Q >cvtzua.log 2>cvtzua.err
    local bytes records bound
    bytes=$(stat -c %s ZMUSER.ZUA)
    records=$((bytes / 16))
    bound=$(((bytes + 8 * records) / 1024))
    local tp="-"
    if [ "$peruser" != 0 ] && [ "$users" -le 20000 ]; then
      prepare "$c" "$users"
      one_run peruser
      tp=$(ms "$elapsed")
      cmp -s ZMUSER.ZUA "$users.$c.zua" || echo "  MISMATCH: the engines left different files in case $c"
    fi
    printf '  %-34s %-20s %-20s %6s %6s %10s %10s %9s\n' "${what[$c]}" "$imin/$imed/$imax" "$cmin/$cmed/$cmax" \
      "$(echo "scale=1; $imin / $cmin" | bc)" "$(echo "scale=1; $imed / $cmed" | bc)" "$(cat rss)" "$bound" "$tp"
    perUserNs[$users$c]=$(echo "scale=3; $imed * 1000000 / $users" | bc)
  done
  echo "  ZMUSER.ZUA at the end: $(stat -c %s "$users.c.zua") bytes"
  rm -f "$users".*.zua "$users".dat "$users".changed.dat
}

# The process's own resident set, against which the engine's memory counts:
# a run over a board of one user.
python3 "$root/bench/gen_board.py" ZMUSER.DAT 1
rm -f ZMUSER.ZUA
/usr/bin/time -o rss -f "%M" "$bin" ZMUSER.DAT -Q >cvtzua.log 2>cvtzua.err
echo "the process's own max RSS (a run over one user): $(cat rss) KiB"
for users in $sizes; do bench_board "$users" "$runs"; done
if [ "$big" != 0 ]; then
  bench_board 500000 "$bigruns"
  first=${sizes%% *}
  for c in a b c; do
    echo "per user, ${what[$c]}: $(echo "scale=2; ${perUserNs[500000$c]} / 1000" | bc) us at 500,000 users," \
      "$(echo "scale=2; ${perUserNs[$first$c]} / 1000" | bc) us at $first:" \
      "$(echo "scale=2; ${perUserNs[500000$c]} / ${perUserNs[$first$c]}" | bc)x"
  done
fi
echo "(/cp: the indexed engine against cp of the user file and the resulting ZMUSER.ZUA, by min and by median)"
