#!/usr/bin/env bash
# tools/include_graph.sh: prints the include edges between the files of
# cvtzua/ and fails on an edge that runs up the layers or on a cycle.
#
# Each module (x.h with x.cpp) has a layer below. A file may include only
# modules of a lower layer, and its own header. Every edge is read straight
# from the #include "cvtzua/..." lines (direct includes, not the transitive
# closure that g++ -MM would give).
#
#   layer 0  selection sites namecrc hex switches free_slots owner_index settings
#            (leaves: nothing of cvtzua/ below them)
#   layer 1  rules           the rules every engine shares
#            shared_names    the users whose names share a checksum
#   layer 2  updater         the engine interface
#            area_image      the indexed engine's image of the file and its index
#   layer 3  update_record   per-user engine, record-by-record path
#            update_memory   per-user engine, in-memory path (its sibling)
#            change_writer   the indexed engine's writes
#   layer 4  per_user        the per-user engine: the choice of its path
#            update_indexed  the indexed engine: holds and plans (its fallback
#                            an AreaUpdater handed in, no other engine)
#   layer 5  engine          the choice of engine and the factory
#   layer 6  builder         the program's main sequence
#   layer 7  main
#
#   tools/include_graph.sh [ROOT]    (ROOT: the source tree, default: this one)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
declare -A layer=(
  [selection]=0 [sites]=0 [namecrc]=0 [hex]=0 [switches]=0 [free_slots]=0 [owner_index]=0 [settings]=0
  [rules]=1 [shared_names]=1
  [updater]=2 [area_image]=2
  [update_record]=3 [update_memory]=3 [change_writer]=3
  [per_user]=4 [update_indexed]=4
  [engine]=5
  [builder]=6
  [main]=7
)
fail=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for file in "$root"/cvtzua/*.h "$root"/cvtzua/*.cpp; do
  from=$(basename "${file%.*}")
  if [ -z "${layer[$from]+set}" ]; then
    echo "cvtzua/$(basename "$file"): no layer (add it to the table)" >&2
    fail=1
    continue
  fi
  while read -r target; do
    to=$(basename "${target%.*}")
    echo "cvtzua/$(basename "$file") -> cvtzua/$target"
    echo "$from $to" >>"$edges"
    if [ -z "${layer[$to]+set}" ]; then
      echo "  cvtzua/$target: no layer" >&2
      fail=1
    elif [ "$from" != "$to" ] && [ "${layer[$to]}" -ge "${layer[$from]}" ]; then
      echo "  UPWARD: $from (layer ${layer[$from]}) includes $to (layer ${layer[$to]})" >&2
      fail=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"cvtzua\/\([^"]*\)".*/\1/p' "$file")
done
# A cycle between modules (a module's own header is no edge for this).
if ! awk '$1 != $2' "$edges" | tsort >/dev/null 2>"$edges.err"; then
  echo "  CYCLE:" >&2
  cat "$edges.err" >&2
  fail=1
fi
rm -f "$edges.err"
if [ "$fail" = 0 ]; then echo "include graph: no upward edge, no cycle"; fi
exit "$fail"
