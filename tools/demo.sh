#!/usr/bin/env bash
# Builds the release programs and runs the whole migration on a fresh copy of
# the bundled sample board in sample/: zmucvt6, then cvtzua, then zuapack.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZEMTRA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

rm -rf sample
mkdir sample
build/gensample sample 300
cd sample
cp ZMUSER.DAT ZMUSER.227
echo "== zmucvt6 ZMUSER.DAT  (log: sample/zmucvt6.log)"
../build/zmucvt6 ZMUSER.DAT >zmucvt6.log
tail -n 3 zmucvt6.log
echo "== cvtzua ZMUSER.DAT  (log: sample/cvtzua.log)"
../build/cvtzua ZMUSER.DAT >cvtzua.log
echo "$(grep -c 'USER CRC' cvtzua.log) users, $(( $(stat -c %s ZMUSER.ZUA) / 16 )) records in ZMUSER.ZUA"
echo "== zuapack"
../build/zuapack
echo "$(( $(stat -c %s ZMUSER.ZUA) / 16 )) records in ZMUSER.ZUA after packing"
echo "== result in sample/:"
ls -l
