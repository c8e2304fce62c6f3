#!/usr/bin/env bash
# cvtzua beside a mail program that keeps ZMUSER.ZUA open for writing the
# whole run (one node always logged in: read/write, deny-none), against the
# same run alone, on a board of 20,000 users (quiet, sharing on, the log
# redirected to a file), each engine:
#   (a) into an empty ZMUSER.ZUA,
#   (b) over its own result,
#   (c) over that result with 10% of the users' selections drawn again.
# Alone the indexed engine holds the file deny-write and writes in batches;
# beside the holder every user goes record by record, in batches written
# whole or not at all, each run of records locked and read again under its
# lock before any is written. Both leave the file the
# per-user record update leaves (the two engines' files beside the holder
# are compared here; alone the first users of (a) go in memory, whose
# appended records carry no Word8). The figure that counts
# is the last column: the time beside the holder over the time alone (by the
# medians), to stay under 5.
#
#   bench/cvtzua_holder_bench.sh [RUNS]      (needs the release build: build/cvtzua, build/zpeer)
#   PERUSER=0 bench/cvtzua_holder_bench.sh    leaves out the per-user engine (about a minute a case)
#   USERS=5000 bench/cvtzua_holder_bench.sh   another board size
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/cvtzua"
peer="$root/build/zpeer"
for b in "$bin" "$peer"; do
  if [ ! -x "$b" ]; then
    echo "no $b: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
    exit 1
  fi
done
runs=${1:-5}
peruser=${PERUSER:-1}
users=${USERS:-20000}
work=$(mktemp -d "$root/build/cvtzua-holder-bench.XXXXXX")
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export ZEMTRA_SHARE=1
# The tests' own emulator tree, not a sysop's.
export ZEMTRA_DOSEMU2_DIR="$work/dosemu2-tree"

now() { local t=${EPOCHREALTIME/[.,]/}; REPLY=$((t * 1000)); }
[ -n "${EPOCHREALTIME:-}" ] || { echo "this script needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }
stats() {
  printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {printf "%.1f %.1f %.1f", a[1] / 1e6, a[int((NR + 1) / 2)] / 1e6, a[NR] / 1e6}'
}

# prepare CASE: the files a case starts from (an empty ZMUSER.ZUA for (a),
# so that the holder has a file to hold).
prepare() {
  case $1 in
    a) : >ZMUSER.ZUA; cp board.dat ZMUSER.DAT ;;
    b) cp a.zua ZMUSER.ZUA; cp board.dat ZMUSER.DAT ;;
    c) cp b.zua ZMUSER.ZUA; cp changed.dat ZMUSER.DAT ;;
  esac
  sync
}

# hold: zpeer keeps ZMUSER.ZUA open read/write deny-none until killed; the
# run starts once it says it holds the file.
hold() {
  rm -f held
  "$peer" denynone ZMUSER.ZUA 3600000 >held &
  holder=$!
  until grep -q held held 2>/dev/null; do
    kill -0 "$holder" 2>/dev/null || { echo "the holder did not start" >&2; exit 1; }
    sleep 0.01
  done
}
unhold() {
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=
}

# one_run ENGINE BESIDE: nanoseconds of one run in elapsed; the result kept
# as ENGINE.BESIDE.zua.
one_run() {
  local t0
  [ "$2" = beside ] && hold
  now; t0=$REPLY
  ZEMTRA_CVTZUA_ENGINE=$1 "$bin" ZMUSER.DAT -Q >cvtzua.log 2>cvtzua.err
  now; elapsed=$((REPLY - t0))
  [ "$2" = beside ] && unhold
  if grep -q "NOT UPDATED" cvtzua.log; then echo "  FAULT: users not updated ($1, $2)"; fi
  cp ZMUSER.ZUA "$1.$2.zua"
}

python3 "$root/bench/gen_board.py" board.dat "$users"
python3 "$root/bench/gen_board.py" changed.dat "$users" 10
# The cases' starting files.
: >ZMUSER.ZUA; cp board.dat ZMUSER.DAT; ZEMTRA_CVTZUA_ENGINE=indexed "$bin" ZMUSER.DAT -Q >/dev/null 2>&1
cp ZMUSER.ZUA a.zua
ZEMTRA_CVTZUA_ENGINE=indexed "$bin" ZMUSER.DAT -Q >/dev/null 2>&1
cp ZMUSER.ZUA b.zua
echo "board: $users users, ZMUSER.ZUA $(stat -c %s a.zua) bytes after (a)"
printf '  %-34s %-8s %-20s %-20s %8s\n' "case" "engine" "alone min/med/max" "beside min/med/max" "beside/"
printf '  %-34s %-8s %-20s %-20s %8s\n' "" "" "(ms)" "(ms)" "alone"
declare -A what=([a]="(a) empty ZMUSER.ZUA" [b]="(b) over its own result" [c]="(c) 10% of the selections changed")
engines="indexed"
[ "$peruser" != 0 ] && engines="indexed peruser"
for c in a b c; do
  for e in $engines; do
    n=$runs
    [ "$e" = peruser ] && n=1
    ta=() tb=()
    for ((i = 0; i < n; i++)); do
      prepare "$c"; one_run "$e" alone; ta+=("$elapsed")
      prepare "$c"; one_run "$e" beside; tb+=("$elapsed")
    done
    read -r amin amed amax <<<"$(stats "${ta[@]}")"
    read -r bmin bmed bmax <<<"$(stats "${tb[@]}")"
    [ "$e" = indexed ] || cmp -s indexed.beside.zua peruser.beside.zua ||
      echo "  MISMATCH: the engines left different files beside the holder in case $c"
    printf '  %-34s %-8s %-20s %-20s %8s\n' "${what[$c]}" "$e" "$amin/$amed/$amax" "$bmin/$bmed/$bmax" \
      "$(echo "scale=2; $bmed / $amed" | bc)"
  done
done
