#!/usr/bin/env bash
# tools/include_graph.sh: prints the include edges between the files of
# cvtzua/ and fails on an edge that runs up the layers or on a cycle.
#
# Each module (x.h with x.cpp) has a layer in the table below, one row a
# module. A file may include only modules of a lower layer, and its own
# header. Every edge is read straight from the #include "cvtzua/..." lines
# (direct includes, not the transitive closure that g++ -MM would give). The
# rules of the whole tree (what cvtzua/ may include from elsewhere) are
# tools/check-includes.sh's.
#
#   tools/include_graph.sh [ROOT]    (ROOT: the source tree, default: this one)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
declare -A layer=()
while read -r module number _; do
  [ -n "$module" ] && layer[$module]=$number
done <<'LAYERS'
selection       0  leaves: nothing of cvtzua/ below them
sites           0
namecrc         0
hex             0
switches        0
free_slots      0
owner_index     0
settings        0  how the updates wait and take memory
hold_clock      0  how long the indexed engine holds the file
rules           1  the rules every engine shares
shared_names    1  the users whose names share a checksum
kept_users      1  a batch's users kept for planning them again
updater         2  the engine interface
area_image      2  the indexed engine's image of the file and its index
update_record   3  per-user engine, record-by-record path
update_memory   3  per-user engine, in-memory path (its sibling)
change_writer   3  the indexed engine's writes
per_user        4  the per-user engine: the choice of its path
update_indexed  4  the indexed engine: holds and plans (its fallback an AreaUpdater handed in)
indexed_plan    5  the indexed engine's plan of one user (members of update_indexed)
engine          5  the choice of engine and the factory
builder         6  the program's main sequence
main            7
LAYERS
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
