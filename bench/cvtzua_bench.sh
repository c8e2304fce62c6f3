#!/usr/bin/env bash
# cvtzua on a large board: USERS users (20,000 by default) with 0 to 60
# selected areas each, quiet, sharing on, with each engine:
#   (a) into an empty ZMUSER.ZUA,
#   (b) over its own result,
#   (c) over that result with 10% of the users' selections changed.
# Each is set against cp of the user file plus the resulting ZMUSER.ZUA, and
# against that copy with a sync of the ZMUSER.ZUA copy (cvtzua flushes
# ZMUSER.ZUA once at the end of a run), timed in the same run; both engines
# must leave the same file. The indexed engine, its build without flushes
# (build-noflush-release/, made when missing) and the copies are best of RUNS
# (5); the per-user engine runs once (it takes about a minute a case here).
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
noflush="$root/build-noflush-release"
if [ ! -x "$noflush/cvtzua" ]; then
  cmake -S "$root" -B "$noflush" -DCMAKE_BUILD_TYPE=Release -DZEMTRA_TESTS=OFF -DZEMTRA_NO_FLUSH=ON >/dev/null
  cmake --build "$noflush" -j8 --target cvtzua >/dev/null
fi
# Inside the build tree, so input, copies and result share one disk.
work=$(mktemp -d "$root/build/cvtzua-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/gen_board.py" "$work/BOARD.DAT" "$users"
python3 "$root/bench/gen_board.py" "$work/CHANGED.DAT" "$users" 10
cd "$work"
export ZEMTRA_SHARE=1

now() { date +%s%N; }
ms() { echo "scale=1; $1 / 1000000" | bc; }

# time_run BINARY ENGINE USERFILE START: one run over a copy of START ("" for
# none), leaves the result in ZMUSER.ZUA and prints nanoseconds.
time_run() {
  rm -f ZMUSER.ZUA
  [ -n "$4" ] && cp "$4" ZMUSER.ZUA
  cp "$3" ZMUSER.DAT
  sync
  local t0 t1
  t0=$(now)
  ZEMTRA_CVTZUA_ENGINE=$2 "$1" ZMUSER.DAT -Q >/dev/null
  t1=$(now)
  echo $((t1 - t0))
}

best_run() {  # best_run BINARY ENGINE USERFILE START RUNS
  local best="" t
  for ((i = 0; i < $5; i++)); do
    t=$(time_run "$1" "$2" "$3" "$4")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

best_cp() {  # best_cp USERFILE ZUAFILE RUNS SYNC: cp of both, then sync of the ZUA copy if SYNC
  local best="" t t0
  for ((i = 0; i < $3; i++)); do
    rm -f cp1 cp2
    sync
    t0=$(now)
    cp "$1" cp1
    cp "$2" cp2
    [ "$4" = 1 ] && sync cp2
    t=$(($(now) - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  rm -f cp1 cp2
  echo "$best"
}

ratio() { echo "scale=1; $1 / $2" | bc; }

printf '%-34s %9s %9s %9s %9s %7s %7s %12s\n' "case" "indexed" "noflush" "cp" "cp+sync" "/cp" "/c+s" "per-user"
declare -A start=([a]="" [b]=a.zua [c]=b.zua)
declare -A input=([a]=BOARD.DAT [b]=BOARD.DAT [c]=CHANGED.DAT)
declare -A what=([a]="(a) empty ZMUSER.ZUA" [b]="(b) over its own result" [c]="(c) 10% of the selections changed")
for c in a b c; do
  tn=$(best_run "$noflush/cvtzua" indexed "${input[$c]}" "${start[$c]}" "$runs")
  ti=$(best_run "$bin" indexed "${input[$c]}" "${start[$c]}" "$runs")
  cp ZMUSER.ZUA "$c.zua"
  tc=$(best_cp "${input[$c]}" "$c.zua" "$runs" 0)
  ts=$(best_cp "${input[$c]}" "$c.zua" "$runs" 1)
  tp="-"
  if [ "$peruser" != 0 ]; then
    tp=$(ms "$(time_run "$bin" peruser "${input[$c]}" "${start[$c]}")")
    cmp -s ZMUSER.ZUA "$c.zua" || echo "MISMATCH: the engines left different files in case $c"
  fi
  printf '%-34s %9s %9s %9s %9s %7s %7s %12s\n' "${what[$c]}" "$(ms "$ti")" "$(ms "$tn")" "$(ms "$tc")" \
    "$(ms "$ts")" "$(ratio "$ti" "$tc")" "$(ratio "$ti" "$ts")" "$tp"
done
echo "(milliseconds; /cp and /c+s: the indexed engine against the copies)"
bytes=$(stat -c %s c.zua)
echo "board: $users users, $(stat -c %s BOARD.DAT) bytes of user file, ZMUSER.ZUA $bytes bytes ($((bytes / 16)) records) at the end"
if [ -x /usr/bin/time ]; then
  cp b.zua ZMUSER.ZUA
  cp BOARD.DAT ZMUSER.DAT
  /usr/bin/time -o rss -f "%M" "$bin" ZMUSER.DAT -Q >/dev/null
  echo "max resident set of the indexed engine over the result: $(cat rss) KiB"
fi
