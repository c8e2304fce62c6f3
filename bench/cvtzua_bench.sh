#!/usr/bin/env bash
# cvtzua on a board of 2,000 users (0 to 60 selected areas each): run 1 into
# an empty ZMUSER.ZUA (past 65535 bytes after the first hundred or so users,
# so most users go record by record), run 2 over the result (every user record
# by record). Each is set against reading the final ZMUSER.ZUA once per user:
# with dd, one process per user as a user would, and in one process with
# 64 KiB reads, which leaves out the cost of starting dd.
#
#   bench/cvtzua_bench.sh [USERS]     (needs the release build: build/cvtzua)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/cvtzua"
if [ ! -x "$bin" ]; then
  echo "no $bin: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
  exit 1
fi
users=${1:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/gen_board.py" "$work/ZMUSER.DAT" "$users"
cd "$work"

now() { date +%s%N; }
us_per_user() { echo "scale=1; ($2 - $1) / 1000 / $users" | bc; }

t0=$(now); "$bin" ZMUSER.DAT -Q >/dev/null; t1=$(now)
cp ZMUSER.ZUA run1.zua
t2=$(now); "$bin" ZMUSER.DAT -Q >/dev/null; t3=$(now)
cmp -s ZMUSER.ZUA run1.zua || echo "note: run 2 changed ZMUSER.ZUA"
rm run1.zua

t4=$(now)
for ((i = 0; i < users; i++)); do dd if=ZMUSER.ZUA of=/dev/null bs=64k status=none; done
t5=$(now)
t6=$(now)
python3 - "$users" <<'PY'
import os, sys
fd = os.open("ZMUSER.ZUA", os.O_RDONLY)
for _ in range(int(sys.argv[1])):
    os.lseek(fd, 0, os.SEEK_SET)
    while os.read(fd, 65536):
        pass
PY
t7=$(now)

bytes=$(stat -c %s ZMUSER.ZUA)
run1=$(us_per_user "$t0" "$t1"); run2=$(us_per_user "$t2" "$t3")
dd=$(us_per_user "$t4" "$t5"); rd=$(us_per_user "$t6" "$t7")
echo "board: $users users, ZMUSER.ZUA $bytes bytes ($((bytes / 16)) records) at the end"
printf '%-44s %10s us per user\n' "cvtzua run 1 (empty ZMUSER.ZUA)" "$run1"
printf '%-44s %10s us per user\n' "cvtzua run 2 (over the result)" "$run2"
printf '%-44s %10s us per user\n' "dd bs=64k of the final file, once per user" "$dd"
printf '%-44s %10s us per user\n' "64 KiB reads in one process, once per user" "$rd"
echo "ratio run 2 / dd:        $(echo "scale=2; $run2 / $dd" | bc)"
echo "ratio run 2 / read only: $(echo "scale=2; $run2 / $rd" | bc)"
# The record-by-record path keeps a fixed read-ahead, whatever the file size.
if [ -x /usr/bin/time ]; then
  /usr/bin/time -o rss -f "max resident set of a run over the result: %M KiB" "$bin" ZMUSER.DAT -Q >/dev/null
  cat rss
fi
