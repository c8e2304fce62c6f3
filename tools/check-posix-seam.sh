#!/usr/bin/env bash
# tools/check-posix-seam.sh: fails when the Linux backend calls the system outside its call table.
# Reads the undefined symbols of each object of dos/posix/ in a build (default
# build-asan; nm, or $NM): only syscalls.cpp may call the system, so that the fault plan
# and the run record reach every call (dos/posix/syscalls.h). The others may
# take from the libraries only what reaches no system, as listed below; the
# run record (record.cpp, test builds) writes its own file with the few calls
# listed for it, since through the table it would count and record itself.
set -euo pipefail
build=${1:-build-asan}

# What reaches no system, one pattern a line (demangled names, whole name).
allowed=(
  # the C++ runtime: allocation, exceptions, unwinding, guarded statics
  'operator (new|delete)(\[\])?\(.*'
  '__cxa_[a-z_]+' '_Unwind_Resume' '__gxx_personality_v0' '__dso_handle' '__stack_chk_fail'
  # the C++ library's strings and containers
  'std::__throw_[a-z_]+\(.*'
  'std::(__cxx11::)?basic_string<.*' 'std::allocator<.*'
  'std::_Rb_tree_[a-z_]+\(.*'
  'std::__detail::_Prime_rehash_policy::.*'
  'std::_Hash_bytes\(.*'
  'std::__detail::_List_node_base::.*'
  # the C library's memory, text and number routines
  'mem(cpy|move|set|cmp|chr)' 'str(len|cmp|ncmp|chr|rchr|str|error|tol|toul|toll|toull)'
  '__isoc(99|23)_strto(l|ul|ll|ull)' '(v)?snprintf'
  # the process's environment and the thread's error number, both in memory
  '(secure_)?getenv' '__errno_location'
  # a signal set is bits in memory
  'sig(empty|fill|add|del)set' 'sigismember'
  # the sanitizers, and the checked copies of fortified builds
  '__(asan|ubsan|lsan|sanitizer)_[A-Za-z0-9_]+'
  '__(memcpy|memmove|memset|strcpy|strncpy|strcat|snprintf|vsnprintf)_chk'
)
# Each object's own exceptions beside those.
declare -A own=(
  [record.cpp.o]='(open|open64|close|fcntl|fcntl64|fstat|fstat64|write)'
)

pattern=$(IFS='|'; echo "${allowed[*]}")
# Only the library's objects are looked at: the rest of the build tree holds
# what running tests make and remove meanwhile (their lock trees).
objs=$(find "$build/CMakeFiles/dos.dir" -path '*/dos.dir/dos/posix/*.o' 2>/dev/null | sort || true)
if [ -z "$objs" ]; then
  echo "no objects of dos/posix/ in $build" >&2
  exit 1
fi
status=0
for obj in $objs; do
  name=${obj##*/}
  [ "$name" = syscalls.cpp.o ] && continue
  object_pattern=$pattern
  [ -n "${own[$name]+set}" ] && object_pattern="$pattern|${own[$name]}"
  outside=$("${NM:-nm}" -u -C "$obj" | sed -n 's/^ *U //p' | grep -vxE "$object_pattern" |
    grep -v '^dos::' || true)
  if [ -n "$outside" ]; then
    echo "${obj##*/dos.dir/} calls outside dos/posix/syscalls.cpp:" >&2
    sed 's/^/  /' <<<"$outside" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "dos/posix/: the system is called only through syscalls.cpp"
exit "$status"
