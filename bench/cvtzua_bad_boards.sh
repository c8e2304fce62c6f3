#!/usr/bin/env bash
# cvtzua on the boards that are hard for its index, against the benchmark's
# board (bench/cvtzua_bench.sh, case (a): an empty ZMUSER.ZUA): the time a
# user takes, median of RUNS runs (5), quiet, sharing on, the log in a file.
#   one name:       every user has the same name (one owner, every record)
#   all changed:    over its own result, every user's selection drawn again
#   all free:       a ZMUSER.ZUA as long as the result, every record free
#   crossing 64 KB: 4095 records of another owner, so that the first user's
#                   appends take the file past 65535 bytes
#
#   bench/cvtzua_bad_boards.sh [USERS [RUNS]]   (needs the release build: build/cvtzua)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/cvtzua"
if [ ! -x "$bin" ]; then
  echo "no $bin: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build" >&2
  exit 1
fi
users=${1:-20000}
runs=${2:-5}
work=$(mktemp -d "$root/build/cvtzua-bad.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export ZEMTRA_SHARE=1
python3 "$root/bench/gen_board.py" board.dat "$users"
python3 "$root/bench/gen_board.py" changed.dat "$users" 100
python3 "$root/bench/gen_board.py" same.dat "$users" 0 same

# The clock in nanoseconds, read without starting a process.
now() { local t=${EPOCHREALTIME/[.,]/}; REPLY=$((t * 1000)); }
[ -n "${EPOCHREALTIME:-}" ] || { echo "this script needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }
# median_us_per_user USERFILE START: START "" for no ZMUSER.ZUA
median_us_per_user() {
  local t=() i t0
  for ((i = 0; i < runs; i++)); do
    rm -f ZMUSER.ZUA
    [ -n "$2" ] && cp "$2" ZMUSER.ZUA
    cp "$1" ZMUSER.DAT
    sync
    now; t0=$REPLY
    "$bin" ZMUSER.DAT -Q >cvtzua.log 2>cvtzua.err
    now; t+=($((REPLY - t0)))
  done
  printf '%s\n' "${t[@]}" | sort -n | awk -v u="$users" '{a[NR] = $1} END {printf "%.2f", a[int((NR + 1) / 2)] / 1000 / u}'
}

base=$(median_us_per_user board.dat "")
cp ZMUSER.ZUA result.zua
# As long as the result, every record free.
python3 - "$(stat -c %s result.zua)" <<'EOF'
import sys
with open("free.zua", "wb") as f:
    rec = b"\xff\xff" + bytes(14)
    f.write(rec * (int(sys.argv[1]) // 16))
EOF
python3 - <<'EOF'
with open("cross.zua", "wb") as f:
    rec = b"\x00\x00" + (0x0BADF00D).to_bytes(4, "little") + bytes(10)
    f.write(rec * 4095)
EOF
printf '%-16s %10s %8s\n' "board" "us a user" "/ board"
printf '%-16s %10s %8s\n' "benchmark (a)" "$base" "1.00"
for row in "one name:same.dat:" "all changed:changed.dat:result.zua" "all free:board.dat:free.zua" \
  "crossing 64 KB:board.dat:cross.zua"; do
  IFS=: read -r what input start <<<"$row"
  t=$(median_us_per_user "$input" "$start")
  printf '%-16s %10s %8s\n' "$what" "$t" "$(echo "scale=2; $t / $base" | bc)"
done
echo "($users users, median of $runs runs)"
