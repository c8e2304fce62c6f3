#!/bin/sh
# Packing a 100 MB ZMUSER.ZUA next to a plain copy of the same file.
#
#   bench/zuapack_bench.sh [rounds]
#
# Uses the release build at build/zuapack. The file (6553600 records, every
# tenth free) is made once; each round times cp of it and zuapack on a fresh
# copy, both in one scratch directory on the same disk, with the source warm
# in the page cache for both. Prints the best time of each, their ratio, and
# zuapack's peak resident memory.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
zuapack="$root/build/zuapack"
rounds=${1:-5}
[ -x "$zuapack" ] || { echo "no release build at $zuapack (cmake -S . -B build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zuabench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
src="$work/source.zua"

python3 - "$src" <<'EOF'
import os, sys
recs = 100 * 1024 * 1024 // 16
data = bytearray(os.urandom(recs * 16))
data[1::16] = bytes(recs)             # no status word is FFFFh by chance
data[0::160] = b"\xff" * (recs // 10)  # every tenth record free
data[1::160] = b"\xff" * (recs // 10)
with open(sys.argv[1], "wb") as f:
    f.write(data)
EOF
: > "$work/ZMAREAS.ADX"
cat "$src" > /dev/null

now() { date +%s%N; }
best_cp=
best_pack=
i=0
while [ "$i" -lt "$rounds" ]; do
  rm -f "$work/copy.zua" "$work/ZMUSER.ZUA"
  t0=$(now); cp "$src" "$work/copy.zua"; t1=$(now)
  cp "$src" "$work/ZMUSER.ZUA"
  t2=$(now); (cd "$work" && "$zuapack" </dev/null 2>/dev/null); t3=$(now)
  c=$(( (t1 - t0) / 1000 )); p=$(( (t3 - t2) / 1000 ))
  echo "round $((i + 1)): cp ${c} us, zuapack ${p} us"
  if [ -z "$best_cp" ] || [ "$c" -lt "$best_cp" ]; then best_cp=$c; fi
  if [ -z "$best_pack" ] || [ "$p" -lt "$best_pack" ]; then best_pack=$p; fi
  i=$((i + 1))
done

expect=$(( $(wc -c < "$src") * 9 / 10 ))
got=$(wc -c < "$work/ZMUSER.ZUA")
[ "$got" -eq "$expect" ] || { echo "packed file has $got bytes, expected $expect" >&2; exit 1; }

echo "cp      best ${best_cp} us"
echo "zuapack best ${best_pack} us"
awk -v p="$best_pack" -v c="$best_cp" 'BEGIN { printf "ratio   %.2f (limit 3.00)\n", p / c }'

if [ -x /usr/bin/time ]; then
  cp "$src" "$work/ZMUSER.ZUA"
  rss=$(cd "$work" && /usr/bin/time -f %M "$zuapack" </dev/null 2>&1 >/dev/null | tail -n 1)
  echo "zuapack peak resident memory ${rss} KB"
fi
