#!/usr/bin/env bash
# tools/check-includes.sh: fails on an include that breaks the tree's rules
# (docs/architecture.md, "What may include what"), read straight from the
# #include lines of every file of the programs, common/ and dos/:
#   - a program's folder (zmucvt6/, cvtzua/, zuapack/, tools/): its own
#     headers, common/ and the public dos/ headers;
#   - common/: common/ and the public dos/ headers;
#   - dos/ itself, the shared half: dos/ headers only, and no system header of
#     a host (no errno, <unistd.h>, <windows.h>); a public header only public ones;
#   - a backend (dos/<host>/): dos/ headers and its own folder, never another backend.
# Outside a backend, <...> names a standard C++ header only. A "..." include
# names a file of the tree from its root. The public dos/ headers are those
# CMakeLists.txt lists (DOS_PUBLIC_HEADERS), and docs/architecture.md must name
# exactly those. cvtzua's own layers are tools/include_graph.sh's.
#
#   tools/check-includes.sh [ROOT]    (ROOT: the source tree, default: this one)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
programs=(zmucvt6 cvtzua zuapack tools)
backends=()
for dir in dos/*/; do backends+=("$(basename "$dir")"); done

public=$(sed -n '/^set(DOS_PUBLIC_HEADERS/,/)/p' CMakeLists.txt | grep -o '[a-z0-9_]*\.h' | sed 's|^|dos/|' | sort)
if [ -z "$public" ]; then
  echo "CMakeLists.txt: no DOS_PUBLIC_HEADERS list" >&2
  exit 2
fi
fail=0
problem() {
  echo "$1" >&2
  fail=1
}

documented=$(tr -s '\n ' '  ' <docs/architecture.md |
  sed -n 's/.*public headers of `dos\/` (\([^)]*\)).*/\1/p' | grep -o 'dos/[a-z0-9_]*\.h' | sort || true)
if [ "$documented" != "$public" ]; then
  problem "docs/architecture.md names other public dos/ headers than CMakeLists.txt:"
  diff <(echo "$documented") <(echo "$public") | sed -n 's/^< /  only the document: /p; s/^> /  only CMakeLists.txt: /p' >&2 || true
fi

is_public() { grep -qxF "$1" <<<"$public"; }

# The rule of one include: prints why it breaks it, or nothing.
verdict() {
  local layer=$1 file=$2 target=$3
  case $layer in
    program:*)
      local own=${layer#program:}
      [[ $target == "$own"/* || $target == common/* ]] || is_public "$target" ||
        echo "a program's folder includes its own headers, common/ and public dos/ headers only" ;;
    common)
      [[ $target == common/* ]] || is_public "$target" ||
        echo "common/ includes common/ and public dos/ headers only" ;;
    shared)
      if [[ $target != dos/* || $target == dos/*/* ]]; then
        echo "the shared half includes dos/ headers only"
      elif [[ $file == *.h ]] && is_public "$file" && ! is_public "$target"; then
        echo "a public dos/ header includes public ones only"
      fi ;;
    backend:*)
      local own=${layer#backend:}
      [[ $target == dos/* && ( $target != dos/*/* || $target == dos/"$own"/* ) ]] ||
        echo "a backend includes dos/ headers and its own folder only" ;;
  esac
}

check_file() {
  local layer=$1 file=$2 number text target
  while IFS=: read -r number text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]]; then
      target=${BASH_REMATCH[1]}
      if [[ $target != */* || $target == *..* || ! -f $target ]]; then
        problem "$file:$number: \"$target\": name a file of the tree from its root"
        continue
      fi
      why=$(verdict "$layer" "$file" "$target")
      [ -z "$why" ] || problem "$file:$number: \"$target\": $why"
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]*)\> ]]; then
      target=${BASH_REMATCH[1]}
      [[ $layer == backend:* ]] && continue
      if [[ ! $target =~ ^[a-z_]+$ ]]; then
        problem "$file:$number: <$target>: a system header of a host belongs in a backend"
      elif [[ $target == cerrno && ( $layer == shared || $layer == common ) ]]; then
        problem "$file:$number: <cerrno>: errno is a backend's (dos/ answers DOS error numbers)"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include ]]; then
      problem "$file:$number: an include this check cannot read: $text"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
}

files=0
for program in "${programs[@]}"; do
  for file in "$program"/*.h "$program"/*.cpp; do
    [ -f "$file" ] || continue
    check_file "program:$program" "$file"
    files=$((files + 1))
  done
done
for file in common/*.h common/*.cpp; do
  check_file common "$file"
  files=$((files + 1))
done
for file in dos/*.h dos/*.cpp; do
  check_file shared "$file"
  files=$((files + 1))
done
for backend in "${backends[@]}"; do
  for file in dos/"$backend"/*.h dos/"$backend"/*.cpp; do
    [ -f "$file" ] || continue
    check_file "backend:$backend" "$file"
    files=$((files + 1))
  done
done
if [ "$fail" = 0 ]; then echo "includes: $files files keep the tree's rules"; fi
exit "$fail"
