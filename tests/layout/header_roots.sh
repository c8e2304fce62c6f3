#!/usr/bin/env bash
# tests/layout/header_roots.sh: a target of the programs compiles with every
# header its layers give it, and finds no other header of the tree at all.
#   header_roots.sh CXX TARGET FLAG... --allowed HEADER... --forbidden HEADER...
# FLAGs are the target's own (-I, -D). Each probe is a file of its own in an
# empty directory, so the tree is reached only through those flags.
set -euo pipefail
cxx=$1 target=$2
shift 2
flags=()
while [ $# -gt 0 ] && [ "$1" != --allowed ]; do flags+=("$1"); shift; done
[ $# -gt 0 ] && shift
allowed=()
while [ $# -gt 0 ] && [ "$1" != --forbidden ]; do allowed+=("$1"); shift; done
[ $# -gt 0 ] && shift
forbidden=("$@")
if [ ${#allowed[@]} = 0 ] || [ ${#forbidden[@]} = 0 ]; then
  echo "$target: no headers to probe" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail=0
printf '#include "%s"\n' "${allowed[@]}" >allowed.cpp
if ! "$cxx" -std=c++20 "${flags[@]}" -fsyntax-only allowed.cpp 2>allowed.err; then
  echo "$target: its own layers' headers do not compile:" >&2
  head -20 allowed.err >&2
  fail=1
fi
for header in "${forbidden[@]}"; do
  printf '#include "%s"\n' "$header" >forbidden.cpp
  if "$cxx" -std=c++20 "${flags[@]}" -E forbidden.cpp -o /dev/null 2>forbidden.err; then
    echo "$target: includes $header, which is not its to include" >&2
    fail=1
  elif ! grep -F "$header" forbidden.err | grep -qiE 'no such file|not found'; then
    echo "$target: $header fails for another reason than not being found:" >&2
    head -5 forbidden.err >&2
    fail=1
  fi
done
[ "$fail" = 0 ] && echo "$target: ${#allowed[@]} headers of its layers compile, ${#forbidden[@]} others not found"
exit "$fail"
