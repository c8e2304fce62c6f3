#!/usr/bin/env bash
# tests/layout/checks_test.sh: the layout checks find what they are there to
# find. check-includes.sh is run over a copy of the tree with one include of
# each kind the rules forbid written in, and must name each at its line;
# check-posix-seam.sh over objects of a made-up backend, one calling the
# system outside the table, and must name that one and no other.
#   checks_test.sh SOURCE_DIR CXX
set -euo pipefail
src=$1 cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
expect() {  # output, line that must be in it
  grep -qxF -- "$2" <<<"$1" || { echo "missing: $2" >&2; fail=1; }
}

# --- the includes ---
tree=$work/tree
mkdir -p "$tree/docs" "$tree/tools"
cp -r "$src"/{dos,common,cvtzua,zmucvt6,zuapack} "$tree"/
cp "$src"/CMakeLists.txt "$tree"/
cp "$src"/docs/architecture.md "$tree"/docs/
cp "$src"/tools/*.cpp "$tree"/tools/
# file, include written in as its second line, what the check must say of it
while IFS='|' read -r file include why; do
  sed -i "1a $include" "$tree/$file"
  expected+=("$file:2: ${include#\#include }: $why")
done <<'CASES'
cvtzua/hex.cpp|#include "zmucvt6/convert.h"|a program's folder includes its own headers, common/ and public dos/ headers only
zmucvt6/convert.cpp|#include "dos/backend.h"|a program's folder includes its own headers, common/ and public dos/ headers only
zuapack/pack.cpp|#include "dos/posix/syscalls.h"|a program's folder includes its own headers, common/ and public dos/ headers only
tools/gensample.cpp|#include "dos/faults.h"|a program's folder includes its own headers, common/ and public dos/ headers only
cvtzua/switches.cpp|#include <unistd.h>|a system header of a host belongs in a backend
cvtzua/namecrc.cpp|#include "../dos/file.h"|name a file of the tree from its root
cvtzua/selection.h|#include "hex.h"|name a file of the tree from its root
common/help.cpp|#include "cvtzua/hex.h"|common/ includes common/ and public dos/ headers only
common/userrec.cpp|#include "dos/windows/paths.h"|common/ includes common/ and public dos/ headers only
common/arearec.cpp|#include <cerrno>|errno is a backend's (dos/ answers DOS error numbers)
dos/file.h|#include "dos/backend.h"|a public dos/ header includes public ones only
dos/share.cpp|#include "dos/posix/share.h"|the shared half includes dos/ headers only
dos/cp437.cpp|#include "common/userrec.h"|the shared half includes dos/ headers only
dos/cmdline.cpp|#include <windows.h>|a system header of a host belongs in a backend
dos/memory.cpp|#include <cerrno>|errno is a backend's (dos/ answers DOS error numbers)
dos/posix/names.cpp|#include "dos/windows/errors.h"|a backend includes dos/ headers and its own folder only
dos/windows/names.cpp|#include "dos/posix/errors.h"|a backend includes dos/ headers and its own folder only
dos/posix/errors.cpp|#include "common/userrec.h"|a backend includes dos/ headers and its own folder only
CASES
# A public header the document does not name.
sed -i 's|`dos/retry.h`,||' "$tree/docs/architecture.md"
expected+=("docs/architecture.md names other public dos/ headers than CMakeLists.txt:"
  "  only CMakeLists.txt: dos/retry.h")
status=0
out=$("$src"/tools/check-includes.sh "$tree" 2>&1) || status=$?
[ "$status" = 1 ] || { echo "check-includes.sh: exit $status, not 1" >&2; fail=1; }
for line in "${expected[@]}"; do expect "$out" "$line"; done
if [ "$(grep -c '^[a-z].*:[0-9]*: ' <<<"$out")" != 18 ]; then
  echo "check-includes.sh names other includes too:" >&2
  echo "$out" >&2
  fail=1
fi

# --- the system calls ---
objs=$work/build/CMakeFiles/dos.dir/dos/posix
mkdir -p "$objs"
compile() {  # object name, source
  printf '%s\n' "$2" >"$work/probe.cpp"
  "$cxx" -std=c++20 -O0 -c "$work/probe.cpp" -o "$objs/$1"
}
compile clean.cpp.o '#include <cstring>
#include <string>
std::string Upper(const char* s) { std::string r(s, std::strlen(s)); return r + "!"; }'
compile leak.cpp.o '#include <unistd.h>
#include <string>
std::string Pid() { return std::to_string(::getpid()) + std::to_string(::getuid()); }'
compile syscalls.cpp.o '#include <unistd.h>
long Pid() { return ::getpid(); }'
status=0
out=$("$src"/tools/check-posix-seam.sh "$work/build" 2>&1) || status=$?
[ "$status" = 1 ] || { echo "check-posix-seam.sh: exit $status, not 1" >&2; fail=1; }
expect "$out" "dos/posix/leak.cpp.o calls outside dos/posix/syscalls.cpp:"
expect "$out" "  getpid"
expect "$out" "  getuid"
if grep -q 'clean\|syscalls.cpp.o' <<<"$out"; then
  echo "check-posix-seam.sh names an object that calls through the table:" >&2
  echo "$out" >&2
  fail=1
fi

[ "$fail" = 0 ] && echo "the layout checks name every fault written in, and nothing else"
exit "$fail"
