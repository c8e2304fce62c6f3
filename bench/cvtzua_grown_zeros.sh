#!/usr/bin/env bash
# cvtzua beside a writer that keeps extending ZMUSER.ZUA with zero records
# (owner 0's), as a program without sharing would: the file starts as the
# board's result followed by 32 MB of zeros, and while cvtzua runs the
# writer appends 1,000 zero records every 50 ms, at most APPENDS times (20).
# Each hold that follows an append takes up the grown file record by record
# into a list of two million records (appends within a hold are seen only
# after the next one: the writer takes part in no sharing). Median and max
# of RUNS runs (5), in milliseconds, against the same run without the
# writer. The board must take a few holds (250 ms each): 500,000 users.
#
#   bench/cvtzua_grown_zeros.sh [USERS [RUNS]]   (needs the release build: build/cvtzua)
#   APPENDS=20 bench/cvtzua_grown_zeros.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${CVTZUA:-$root/build/cvtzua}"
if [ ! -x "$bin" ]; then
  echo "no $bin: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
  exit 1
fi
[ -n "${EPOCHREALTIME:-}" ] || { echo "this script needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }
users=${1:-500000}
runs=${2:-5}
appends=${APPENDS:-20}
work=$(mktemp -d "$root/build/cvtzua-zeros.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export ZEMTRA_SHARE=1
python3 "$root/bench/gen_board.py" board.dat "$users"
cp board.dat ZMUSER.DAT
"$bin" ZMUSER.DAT -Q >cvtzua.log 2>cvtzua.err
cp ZMUSER.ZUA start.zua
head -c $((32 * 1024 * 1024)) /dev/zero >>start.zua

now() { local t=${EPOCHREALTIME/[.,]/}; REPLY=$t; }
# one_run WRITER: the run's milliseconds
one_run() {
  cp start.zua ZMUSER.ZUA
  cp board.dat ZMUSER.DAT
  sync
  now
  local t0=$REPLY
  "$bin" ZMUSER.DAT -Q >cvtzua.log 2>cvtzua.err &
  local pid=$!
  if [ "$1" = 1 ]; then
    python3 - "$pid" "$appends" <<'EOF' &
import os, sys, time
pid, appends = int(sys.argv[1]), int(sys.argv[2])
block = bytes(16 * 1000)
for _ in range(appends):
    time.sleep(0.05)
    try:
        os.kill(pid, 0)
    except OSError:
        break
    with open("ZMUSER.ZUA", "ab") as f:
        f.write(block)
EOF
  fi
  wait "$pid"
  now
  wait
  echo $(((REPLY - t0) / 1000))
}
summary() { sort -n | awk '{a[NR] = $1} END {printf "%d / %d", a[int((NR + 1) / 2)], a[NR]}'; }
quiet=$(for ((i = 0; i < runs; i++)); do one_run 0; done | summary)
beside=$(for ((i = 0; i < runs; i++)); do one_run 1; done | summary)
printf '%-28s %s\n' "without the writer" "$quiet ms (median / max)"
printf '%-28s %s\n' "beside the writer" "$beside ms (median / max)"
echo "($users users, 32 MB of zeros, $appends appends of 1,000 records at most, $runs runs)"
