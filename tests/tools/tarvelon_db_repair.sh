#!/usr/bin/env bash
# tarvelon-db repair: a file left by an interrupted commit is copied whole
# into a sound file; failures leave the file as it was.
# Usage: tarvelon_db_repair.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
field() { "$TOOL" info "$2" | awk -F '\t' -v name="$1" '$1 == name { print $2 }'; }
patch_byte() { printf "\\$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" create --cipher 1 db.abs
TARVELON_DB_PASSWORD=secret expect 0 "Filled" "$TOOL" debug fill db.abs t_people 300
TARVELON_DB_PASSWORD=secret expect 0 "Filled" "$TOOL" debug fill db.abs t_кандидат 7
patch_byte db.abs 42 001
[ "$(field FileState db.abs)" = 1 ] || fail "FileState not patched"
# a change would mark the file sound without its repair: refused
TARVELON_DB_PASSWORD=secret expect 1 "^Database file 'db.abs' needs repair first.*: nothing is changed$" \
  "$TOOL" debug fill db.abs t_more 1
[ "$(field FileState db.abs)" = 1 ] || fail "a refused change marked the file sound"

TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" repair db.abs
check "summary" "$(printf 'Tables: 2\nRecords: 307')" "$LAST"
[ "$(field FileState db.abs)" = 2 ] || fail "repaired file is not consistent"
[ -e db.abs.tmp ] && fail "the copy was left behind"
TARVELON_DB_PASSWORD=secret expect 0 "Database is sound" "$TOOL" check db.abs
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" tables db.abs
check "tables after repair" "$(printf 't_people\t300\nt_кандидат\t7')" "$LAST"

# a wrong password: the error, the file unchanged, no copy
cp db.abs before.abs
TARVELON_DB_PASSWORD=wrong expect 1 "incorrect password" "$TOOL" repair db.abs
grep -q wrong <<<"$LAST" && fail "repair printed the password"
cmp -s db.abs before.abs || fail "a failed repair changed the file"
[ -e db.abs.tmp ] && fail "a failed repair left the copy"

# an existing FILE.tmp is not the tool's to replace
echo precious >db.abs.tmp
TARVELON_DB_PASSWORD=secret expect 1 "File already exists: db.abs.tmp" "$TOOL" repair db.abs
[ "$(cat db.abs.tmp)" = precious ] || fail "repair replaced an existing FILE.tmp"
cmp -s db.abs before.abs || fail "a refused repair changed the file"
rm db.abs.tmp

# the copy is made as the file was: cipher, page size, extent pages and
# session slots (whose file's pages check counts)
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" create --cipher 3 --page-size 1024 --extent-pages 4 \
  --max-connections 20000 shaped.abs
TARVELON_DB_PASSWORD=secret expect 0 "Filled" "$TOOL" debug fill shaped.abs t 50
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" check shaped.abs
internal=$(grep '^InternalFilePages' <<<"$LAST")
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" repair shaped.abs
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" check shaped.abs
check "repaired session slots" "$internal" "$(grep '^InternalFilePages' <<<"$LAST")"
for f in CryptoAlgorithm:3 PageSize:1024 ExtentPageCount:4; do
  check "repaired $f" "${f#*:}" "$(field "${f%%:*}" shaped.abs)"
done
TARVELON_DB_PASSWORD=secret expect 0 "Table t: Records 50" "$TOOL" check shaped.abs

expect 1 "does not exist" "$TOOL" repair missing.abs
mkdir folder.abs
expect 1 "^Database file 'folder.abs' is not a regular file$" "$TOOL" repair folder.abs
expect 2 "" "$TOOL" repair
expect 2 "" "$TOOL" repair --bogus db.abs
finish
