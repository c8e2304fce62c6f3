#!/usr/bin/env bash
# tests/package/deb_test.sh: the Debian package as a user meets it.
#
# Builds the Debian package from a fresh release build and checks it as a
# user meets it: its name, exactly the files it holds, no maintainer scripts,
# computed dependencies, no lintian error or warning; the programs unpacked
# from it migrate a freshly generated board exactly as the tested build does,
# and `man -l` shows the installed pages. `cmake --install` installs the same.
#
#   deb_test.sh SOURCE_DIR TEST_BUILD_DIR WORK_DIR VERSION CMAKE CPACK CXX
set -euo pipefail
src=$1 tested=$2 work=$3 version=$4 cmake=$5 cpack=$6 cxx=$7

fail() { echo "FAIL: $*"; exit 1; }
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file lintian:lintian man:man-db setsid:util-linux; do
  command -v "${tool%%:*}" >/dev/null ||
    fail "${tool%%:*} is missing (apt-get install ${tool#*:})"
done

rm -rf "$work"
mkdir -p "$work"
build=$work/build

echo "== release build and package"
"$cmake" -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMTRA_TESTS=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log" || { cat "$work/configure.log"; fail configure; }
"$cmake" --build "$build" -j"$(nproc)" >"$work/build.log" || { cat "$work/build.log"; fail build; }
(cd "$build" && "$cpack" -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; fail cpack; }

deb=$build/zemtra-migrate_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$build"; fail "no $deb"; }

echo "== contents"
# Mode, owner and path of every entry; nothing else may be in the package.
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/cvtzua
-rwxr-xr-x root/root ./usr/bin/zmucvt6
-rwxr-xr-x root/root ./usr/bin/zuapack
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/zemtra-migrate/
-rw-r--r-- root/root ./usr/share/doc/zemtra-migrate/README.md
-rw-r--r-- root/root ./usr/share/doc/zemtra-migrate/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/zemtra-migrate/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/cvtzua.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/zmucvt6.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/zuapack.1.gz"
actual=$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}' | sort)
[ "$actual" = "$(sort <<<"$expected")" ] ||
  fail "package contents differ:$(diff <(sort <<<"$expected") <(echo "$actual"))"

# Control archive: the control file and the checksums, no maintainer scripts.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort | tr '\n' ' ')
[ "$control" = "./ ./control ./md5sums " ] || [ "$control" = "./control ./md5sums " ] ||
  fail "control archive holds: $control"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q '^libc6 (>= [0-9.]*)' <<<"$depends" || fail "Depends not computed: '$depends'"
[ "$(dpkg-deb -f "$deb" Package)" = zemtra-migrate ] || fail "package name"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"

# The change log and the pages name the version that is packaged.
changelog=$(zcat "$build/gz/changelog.gz")
[[ "${changelog%%$'\n'*}" == "zemtra-migrate ($version) "* ]] ||
  fail "packaging/changelog does not start with version $version"
for page in zmucvt6 cvtzua zuapack; do
  grep -q "^\.TH .* \"zemtra-migrate $version\" " "$src/man/$page.1" ||
    fail "man/$page.1: .TH does not name zemtra-migrate $version"
done

echo "== cmake --install installs the same files"
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f | sed 's|^\./|./usr/|' | sort)
packaged=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$installed" = "$packaged" ] || fail "install differs from package:$(diff <(echo "$packaged") <(echo "$installed"))"

echo "== lintian"
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian"; }
cat "$work/lintian.log"

echo "== the unpacked programs migrate a fresh board"
root=$work/root
dpkg-deb -x "$deb" "$root"
# The same migration with the installed programs and with the tested build.
migrate() {  # BIN_DIR BOARD
  local bin=$1 board=$2
  mkdir -p "$board"
  "$tested/gensample" "$board" 300
  cp "$board/ZMUSER.DAT" "$board/original.dat"
  (cd "$board" &&
    "$bin/zmucvt6" ZMUSER.DAT >zmucvt6.log &&
    "$bin/cvtzua" ZMUSER.DAT >cvtzua.log &&
    # No controlling terminal: zuapack's console lines go to standard error.
    setsid -w "$bin/zuapack" 2>zuapack.log </dev/null) ||
    fail "$bin: a program failed in $board: $(cat "$board"/*.log | tail -n 5)"
}
migrate "$root/usr/bin" "$work/board"
migrate "$tested" "$work/reference"
board=$work/board
cmp "$board/ZMUSER.OLD" "$board/original.dat" || fail "ZMUSER.OLD is not the 2.27 file"
[ "$(stat -c %s "$board/ZMUSER.DAT")" -eq $((300 * 616)) ] || fail "ZMUSER.DAT is not 300 3.00 records"
zua=$(stat -c %s "$board/ZMUSER.ZUA")
[ "$zua" -gt 0 ] && [ $((zua % 16)) -eq 0 ] || fail "ZMUSER.ZUA of $zua bytes"
[ "$(grep -c '^USER CRC : ' "$board/cvtzua.log")" -eq 300 ] || fail "cvtzua did not list 300 users"
printf 'SUCCESSFUL CONVERSION\r\n' | cmp -s - <(grep -a '^SUCCESSFUL' "$board/zmucvt6.log") ||
  fail "zmucvt6 did not report success"
# The console's line, then the line of the finished pack (a fresh migration leaves nothing free).
printf 'Stamping the User Selected Areas with BBS Area Information....\r\nzuapack: ZMUSER.ZUA: dropped 0 free records, kept %d\r\n' $((zua / 16)) |
  cmp -s - "$board/zuapack.log" || fail "zuapack's console line: $(cat -A "$board/zuapack.log")"
for f in ZMUSER.DAT ZMUSER.OLD ZMUSER.ZUA zmucvt6.log cvtzua.log zuapack.log; do
  cmp "$board/$f" "$work/reference/$f" || fail "$f differs from the tested build's"
done
left=$(cd "$board" && ls | sort | tr '\n' ' ')
[ "$left" = "ZMAREAS.ADX ZMUSER.DAT ZMUSER.OLD ZMUSER.ZUA cvtzua.log original.dat zmucvt6.log zuapack.log " ] ||
  fail "files left: $left"

echo "== man -l shows the installed pages"
for page in zmucvt6 cvtzua zuapack; do
  gz=$root/usr/share/man/man1/$page.1.gz
  text=$(MANWIDTH=80 man --warnings -l "$gz" 2>"$work/man.err") ||
    fail "man -l $page"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man warns on $page"; }
  for heading in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" DIAGNOSTICS EXAMPLES "SEE ALSO"; do
    grep -q "^$heading\$" <<<"$text" || fail "$page: no $heading shown"
  done
  grep -Eq "^ *$page +- " <<<"$text" || fail "$page: NAME line missing"
done
echo "package test passed: $(basename "$deb")"
