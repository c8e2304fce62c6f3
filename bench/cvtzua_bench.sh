#!/usr/bin/env bash
# cvtzua on a large board: USERS users (20,000 by default) with 0 to 60
# selected areas each, quiet, sharing on, with each engine:
#   (a) into an empty ZMUSER.ZUA,
#   (b) over its own result,
#   (c) over that result with 10% of the users' selections changed.
# Each is set against cp of the user file plus the resulting ZMUSER.ZUA, timed
# in the same run, and both engines must leave the same file. The indexed
# engine and cp are best of RUNS (5); the per-user engine runs once (it takes
# minutes on this board).
#
#   bench/cvtzua_bench.sh [USERS [RUNS]]    (needs the release build: build/cvtzua)
#   PERUSER=0 bench/cvtzua_bench.sh         leaves out the per-user engine
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/cvtzua"
if [ ! -x "$bin" ]; then
  echo "no $bin: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
  exit 1
fi
users=${1:-20000}
runs=${2:-5}
peruser=${PERUSER:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/gen_board.py" "$work/BOARD.DAT" "$users"
python3 "$root/bench/gen_board.py" "$work/CHANGED.DAT" "$users" 10
cd "$work"
export ZEMTRA_SHARE=1

now() { date +%s%N; }
ms() { echo "scale=1; $1 / 1000000" | bc; }

# time_run ENGINE USERFILE START: one run over a copy of START ("" for none),
# leaves the result in ZMUSER.ZUA and prints nanoseconds.
time_run() {
  rm -f ZMUSER.ZUA
  [ -n "$3" ] && cp "$3" ZMUSER.ZUA
  cp "$2" ZMUSER.DAT
  local t0 t1
  t0=$(now)
  ZEMTRA_CVTZUA_ENGINE=$1 "$bin" ZMUSER.DAT -Q >/dev/null
  t1=$(now)
  echo $((t1 - t0))
}

best_run() {  # best_run ENGINE USERFILE START RUNS
  local best="" t
  for ((i = 0; i < $4; i++)); do
    t=$(time_run "$1" "$2" "$3")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

best_cp() {  # best_cp USERFILE ZUAFILE RUNS
  local best="" t t0
  for ((i = 0; i < $3; i++)); do
    rm -f cp1 cp2
    t0=$(now); cp "$1" cp1; cp "$2" cp2; t=$(($(now) - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  rm -f cp1 cp2
  echo "$best"
}

printf '%-34s %12s %12s %8s %14s\n' "case" "indexed ms" "cp ms" "ratio" "per-user ms"
declare -A start=([a]="" [b]=a.zua [c]=b.zua)
declare -A input=([a]=BOARD.DAT [b]=BOARD.DAT [c]=CHANGED.DAT)
declare -A what=([a]="(a) empty ZMUSER.ZUA" [b]="(b) over its own result" [c]="(c) 10% of the selections changed")
for c in a b c; do
  ti=$(best_run indexed "${input[$c]}" "${start[$c]}" "$runs")
  cp ZMUSER.ZUA "$c.zua"
  tc=$(best_cp "${input[$c]}" "$c.zua" "$runs")
  tp="-"
  if [ "$peruser" != 0 ]; then
    tp=$(ms "$(time_run peruser "${input[$c]}" "${start[$c]}")")
    cmp -s ZMUSER.ZUA "$c.zua" || echo "MISMATCH: the engines left different files in case $c"
  fi
  printf '%-34s %12s %12s %8s %14s\n' "${what[$c]}" "$(ms "$ti")" "$(ms "$tc")" \
    "$(echo "scale=1; $ti / $tc" | bc)" "$tp"
done
bytes=$(stat -c %s c.zua)
echo "board: $users users, $(stat -c %s BOARD.DAT) bytes of user file, ZMUSER.ZUA $bytes bytes ($((bytes / 16)) records) at the end"
if [ -x /usr/bin/time ]; then
  cp b.zua ZMUSER.ZUA
  cp BOARD.DAT ZMUSER.DAT
  /usr/bin/time -o rss -f "%M" "$bin" ZMUSER.DAT -Q >/dev/null
  echo "max resident set of the indexed engine over the result: $(cat rss) KiB"
fi
