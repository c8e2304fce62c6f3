#!/bin/sh
# Packing a 100 MB ZMUSER.ZUA against the floor of a durable copy of the
# same file: cp followed by sync of the copy. Also zuapack built with its
# flushes taken out (ZEMTRA_NO_FLUSH), so that the cost of the flushes alone
# shows, and cp without the sync.
#
#   bench/zuapack_bench.sh [rounds]
#
# Uses the release builds at build/ and build-noflush-release/ (built here
# when missing). The file (6553600 records, every tenth free) is made once;
# each round times cp, cp + sync and both zuapacks on fresh copies, all in one
# scratch directory on the same disk, with the source warm in the page cache.
# Prints the best time of each, the ratio to the floor (target 1.5) and
# zuapack's peak resident memory.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
zuapack="$root/build/zuapack"
noflush="$root/build-noflush-release/zuapack"
rounds=${1:-5}
if [ ! -x "$zuapack" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j8 --target zuapack >/dev/null
fi
if [ ! -x "$noflush" ]; then
  cmake -S "$root" -B "$root/build-noflush-release" -DCMAKE_BUILD_TYPE=Release -DZEMTRA_TESTS=OFF -DZEMTRA_NO_FLUSH=ON >/dev/null
  cmake --build "$root/build-noflush-release" -j8 --target zuapack >/dev/null
fi

work=$(mktemp -d "$root/build/zuabench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
src="$work/source.zua"

python3 - "$src" <<'PY'
import os, sys
recs = 100 * 1024 * 1024 // 16
data = bytearray(os.urandom(recs * 16))
data[1::16] = bytes(recs)             # no status word is FFFFh by chance
data[0::160] = b"\xff" * (recs // 10)  # every tenth record free
data[1::160] = b"\xff" * (recs // 10)
with open(sys.argv[1], "wb") as f:
    f.write(data)
PY
: > "$work/ZMAREAS.ADX"
cat "$src" > /dev/null

now() { date +%s%N; }
better() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }
pack_us() {
  rm -f "$work/ZMUSER.ZUA"
  cp "$src" "$work/ZMUSER.ZUA"
  sync
  a=$(now); (cd "$work" && "$1" </dev/null 2>/dev/null); b=$(now)
  echo $(( (b - a) / 1000 ))
}
best_cp=
best_floor=
best_pack=
best_nf=
i=0
while [ "$i" -lt "$rounds" ]; do
  rm -f "$work/copy.zua"; sync
  t0=$(now); cp "$src" "$work/copy.zua"; t1=$(now)
  rm -f "$work/copy.zua"; sync
  t2=$(now); cp "$src" "$work/copy.zua"; sync "$work/copy.zua"; t3=$(now)
  rm -f "$work/copy.zua"
  c=$(( (t1 - t0) / 1000 )); f=$(( (t3 - t2) / 1000 ))
  p=$(pack_us "$zuapack"); n=$(pack_us "$noflush")
  echo "round $((i + 1)): cp ${c} us, cp + sync ${f} us, zuapack ${p} us, without flushes ${n} us"
  best_cp=$(better "$best_cp" "$c"); best_floor=$(better "$best_floor" "$f")
  best_pack=$(better "$best_pack" "$p"); best_nf=$(better "$best_nf" "$n")
  i=$((i + 1))
done

expect=$(( $(wc -c < "$src") * 9 / 10 ))
got=$(wc -c < "$work/ZMUSER.ZUA")
[ "$got" -eq "$expect" ] || { echo "packed file has $got bytes, expected $expect" >&2; exit 1; }

echo "cp              best ${best_cp} us"
echo "cp + sync       best ${best_floor} us (the floor)"
echo "zuapack         best ${best_pack} us"
echo "without flushes best ${best_nf} us"
awk -v p="$best_pack" -v f="$best_floor" -v n="$best_nf" 'BEGIN {
  printf "ratio           %.2f x the floor (target 1.50)\n", p / f
  printf "the flushes     %.0f us\n", p - n
}'

if [ -x /usr/bin/time ]; then
  cp "$src" "$work/ZMUSER.ZUA"
  rss=$(cd "$work" && /usr/bin/time -f %M "$zuapack" </dev/null 2>&1 >/dev/null | tail -n 1)
  echo "zuapack peak resident memory ${rss} KB"
fi
