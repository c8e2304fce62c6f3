#!/usr/bin/env bash
# tools/demo.sh: builds the release programs and runs the migration on a fresh
# sample board in sample/: zmucvt6, then cvtzua, then a month of use, then
# cvtzua again and zuapack.
#
# A freshly migrated board has no free records in ZMUSER.ZUA, so zuapack
# would have nothing to drop. Free records come from users who give up areas:
# cvtzua frees the records of the areas a user no longer selects. So the
# demo plays a month of use the way a board lives it: gensample --month
# also writes ZMUSER.MTH, the 3.00 user file as the mail program leaves it a
# month on (the converted file, one user in four having given up about half
# of their areas); it takes the place of ZMUSER.DAT, cvtzua brings
# ZMUSER.ZUA up to date with it, and zuapack drops the records it freed.
# Every user has a name of their own, so cvtzua's second run changes only
# the records of the users whose areas changed.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null

records() { echo $(( $(stat -c %s ZMUSER.ZUA) / 16 )); }
# The status word of a free record is FFFFh, the same in either byte order.
free_records() { od -An -v -w16 -tx2 ZMUSER.ZUA | awk '$1 == "ffff"' | wc -l; }

rm -rf sample
mkdir sample
build/gensample sample 300 --month
cd sample
cp ZMUSER.DAT ZMUSER.227
echo "== zmucvt6 ZMUSER.DAT  (log: sample/zmucvt6.log)"
../build/zmucvt6 ZMUSER.DAT >zmucvt6.log
tail -n 3 zmucvt6.log
echo "== cvtzua ZMUSER.DAT  (log: sample/cvtzua.log)"
../build/cvtzua ZMUSER.DAT >cvtzua.log
echo "$(grep -c 'USER CRC' cvtzua.log) users, $(records) records in ZMUSER.ZUA, $(free_records) free"
echo "== a month of use: ZMUSER.MTH becomes ZMUSER.DAT"
changed=$({ cmp -l ZMUSER.DAT ZMUSER.MTH || true; } | awk '{print int(($1 - 1) / 616)}' | uniq | wc -l)
mv ZMUSER.MTH ZMUSER.DAT
echo "$changed users have given up some of their areas"
echo "== cvtzua ZMUSER.DAT  (log: sample/cvtzua2.log)"
../build/cvtzua ZMUSER.DAT >cvtzua2.log
echo "$(records) records in ZMUSER.ZUA, $(free_records) free"
echo "== zuapack"
before=$(records)
../build/zuapack
echo "$(records) records in ZMUSER.ZUA after packing: $((before - $(records))) free records dropped"
echo "== result in sample/:"
ls -l
