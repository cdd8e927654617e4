#!/usr/bin/env bash
# tarvelon-db create / info / check on real files.
# Usage: tarvelon_db_file.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
field() { "$TOOL" info "$2" | awk -F '\t' -v name="$1" '$1 == name { print $2 }'; }
# patch FILE OFFSET BYTE-IN-OCTAL
patch_byte() { printf "\\$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# create and info
expect 0 "Created: db.abs" "$TOOL" create db.abs
# the header area and six pages: the maps, the system directory, the sessions
# file and the table list
[ "$(stat -c %s db.abs)" = 24956 ] || fail "new file is not 24956 bytes"
expect 0 "" "$TOOL" info db.abs
for pair in "HeaderBase 0" "Signature TARVELONDATABASE" "MainHeaderSize 76" "Version 7.3" "PageSize 4096" \
            "ExtentPageCount 8" "TotalPageCount 6" "LastUsedPageNo 4" "ChangeCounter 1" "FileState 2" \
            "Encrypted 0" "CryptoAlgorithm 0" "ReservedHeaderSize 20" "NextObjectID 0"; do
  set -- $pair
  [ "$(field "$1" db.abs)" = "$2" ] || fail "info $1: '$(field "$1" db.abs)', expected '$2'"
done
expect 0 "Database is sound" "$TOOL" check db.abs

# an existing file is replaced only with --force
echo keep > existing
expect 1 "already exists" "$TOOL" create existing
[ "$(cat existing)" = keep ] || fail "existing file was changed without --force"
expect 0 "" "$TOOL" create --force --page-size 1024 --extent-pages 4 --max-connections 10 existing
[ "$(field PageSize existing)" = 1024 ] || fail "page size not taken"
[ "$(field ExtentPageCount existing)" = 4 ] || fail "extent page count not taken"

# passwords: from the environment or a file, never echoed
secret='Пароль-42'
TARVELON_DB_PASSWORD="$secret" expect 0 "" "$TOOL" create --cipher 5 enc.abs
grep -q -- "$secret" <<<"$LAST" && fail "create printed the password"
[ "$(field Encrypted enc.abs)" = 255 ] || fail "not marked encrypted"
[ "$(field CryptoAlgorithm enc.abs)" = 5 ] || fail "cipher not stored"
expect 1 "Cannot open database - incorrect password" "$TOOL" check enc.abs
TARVELON_DB_PASSWORD=wrong expect 1 "Cannot open database - incorrect password" "$TOOL" check enc.abs
grep -q wrong <<<"$LAST" && fail "check printed the password"
TARVELON_DB_PASSWORD="$secret" expect 0 "Database is sound" "$TOOL" check enc.abs
printf '%s\nnext line\n' "$secret" > pw
expect 0 "Database is sound" "$TOOL" check --password-file pw enc.abs
TARVELON_DB_PASSWORD=wrong expect 0 "Database is sound" "$TOOL" check --password-file pw enc.abs
expect 2 "" "$TOOL" check enc.abs --password-file
expect 2 "" "$TOOL" create --cipher 9 x.abs

# a database behind leading bytes
{ head -c 5000 /dev/zero | tr '\0' 'x'; cat db.abs; } > behind.abs
[ "$(field HeaderBase behind.abs)" = 5000 ] || fail "header behind 5000 bytes not found"
expect 0 "Database is sound" "$TOOL" check behind.abs

# bad files: the engine's message, exit 1, file untouched
head -c 3000 /dev/urandom | tr -d 'T' > noise.bin
cp noise.bin noise.orig
expect 1 "Invalid file format. Found signature" "$TOOL" info noise.bin
expect 1 "Invalid file format. Found signature" "$TOOL" check noise.bin
cmp -s noise.bin noise.orig || fail "check changed a bad file"
# files too short to hold a header: told so with their size, nothing read past the end
head -c 50 db.abs > short.abs
: > empty.abs
head -c 10 /dev/zero > zeros.abs
for verb in info check tables; do
  expect 1 "^File 'short.abs' is too short to be a database: 50 bytes, a database has at least 358 - Native error: 20331$" \
    "$TOOL" $verb short.abs
  expect 1 "^File 'empty.abs' is too short to be a database: 0 bytes" "$TOOL" $verb empty.abs
  expect 1 "^File 'zeros.abs' is too short to be a database: 10 bytes" "$TOOL" $verb zeros.abs
done
cp db.abs state1.abs
patch_byte state1.abs 42 001
cp state1.abs state1.orig
expect 1 "^Database file was not correctly closed last time\.$" "$TOOL" check state1.abs
cmp -s state1.abs state1.orig || fail "check changed a file left in state 1"
cp db.abs badsize.abs
patch_byte badsize.abs 76 144   # CryptoHeaderSize 100
expect 1 "Invalid database format" "$TOOL" check badsize.abs
expect 1 "Cannot open file" "$TOOL" check missing.abs
expect 2 "" "$TOOL" info

# a named pipe in place of a database is refused at once, not waited on
mkfifo pipe.abs
for verb in info check tables recover; do
  expect 1 "Is a pipe or socket, not a file" timeout 10 "$TOOL" $verb pipe.abs
done
rm pipe.abs

# a database that another process has open is not replaced under it
expect 0 "" "$TOOL" debug fill db.abs t_held 3
mkfifo hold
"$TOOL" sql --jsonl db.abs <hold >held.out 2>&1 &
holder=$!
exec 7>hold
echo '{"sql": "SELECT COUNT(*) AS n FROM t_held"}' >&7
for _ in $(seq 100); do [ -s held.out ] && break; sleep 0.1; done
grep -q '"rows": \[\[3\]\]' held.out || fail "the holder did not open the database: $(cat held.out)"
cp db.abs held.orig
expect 1 "in use by another process" "$TOOL" create --force db.abs
cmp -s db.abs held.orig || fail "create --force replaced a database in use"
exec 7>&-
wait "$holder"
expect 0 "Created" "$TOOL" create --force db.abs

finish
