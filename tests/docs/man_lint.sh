#!/usr/bin/env bash
# tests/docs/man_lint.sh: the manual pages render without a warning.
#
# Each manual page renders without a single warning, both with mandoc's
# checker and with groff's man macros (the formatter man-db uses).
#   man_lint.sh PAGE...
set -uo pipefail
for tool in mandoc:mandoc groff:groff-base; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "FAIL: ${tool%%:*} is missing (apt-get install ${tool#*:})"; exit 1; }
done
status=0
for page in "$@"; do
  out=$(mandoc -Tlint -W warning "$page" 2>&1) || status=1
  [ -z "$out" ] || { printf '%s\n' "$out"; status=1; }
  out=$(groff -man -ww -z "$page" 2>&1) || status=1
  [ -z "$out" ] || { printf '%s\n' "$out"; status=1; }
  # Non-ASCII bytes would depend on the reader's locale: escapes only.
  if LC_ALL=C grep -n '[^[:print:][:space:]]' "$page"; then
    echo "$page: bytes outside ASCII"; status=1
  fi
done
[ $status -eq 0 ] && echo "$# pages clean"
exit $status
