#!/usr/bin/env bash
# tarvelon-db blob get / put, and check walking BLOB pages, on real files.
# Usage: tarvelon_db_blob.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
# put FILE OFFSET ESCAPED-BYTES
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# The file offsets of the pages of type 11 (page header: type at byte 8).
blob_pages() {
  local size pages p
  size=$(stat -c %s "$1")
  pages=$(( (size - 380) / 4096 ))
  for ((p = 1; p < pages; p++)); do
    [ "$(od -An -t d2 -j $((380 + p * 4096 + 8)) -N 2 "$1" | tr -d ' ')" = 11 ] && echo $((380 + p * 4096))
  done
}

expect 0 "Created" "$TOOL" create db.abs
expect 0 "Filled" "$TOOL" debug fill-blobs db.abs t_instruction 3
expect 0 "Database is sound" "$TOOL" check db.abs
grep -qx "Table t_instruction: Records 3, RecordPages 1, Indexes 0, IndexEntries 0, AutoincFields 0, BlobValues 0, BlobPages 0" \
  <<<"$LAST" || fail "check walked the empty BLOB field: $LAST"

# a large value on pages of its own, a small one in a shared page
head -c 300000 /dev/urandom >doc.bin
printf 'a short instruction' >short.bin
expect 0 "Stored 300000 bytes" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 2 doc.bin
expect 0 "Stored 19 bytes" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 3 short.bin
cp db.abs fresh.abs   # no page freed yet: every page of type 11 is in use
expect 0 "Wrote 300000 bytes" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 2 out.bin
cmp -s doc.bin out.bin || fail "blob get returned other bytes than were put"
expect 0 "Wrote 19 bytes" "$TOOL" blob get -- db.abs t_instruction INS_MSWORD INS_ID 3 out3.bin
cmp -s short.bin out3.bin || fail "blob get of the short value"
expect 0 "Wrote 0 bytes" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 1 null.bin
[ -f null.bin ] && [ ! -s null.bin ] || fail "a NULL field gives an empty file"
expect 0 "Database is sound" "$TOOL" check db.abs
grep -qE "BlobValues 2, BlobPages [0-9]+" <<<"$LAST" || fail "check counted the values: $LAST"

# replacing reuses the freed pages; an empty input makes the field NULL
size0=$(stat -c %s db.abs)
for i in 1 2 3 4 5; do
  head -c 300000 /dev/urandom >doc.bin
  expect 0 "Stored" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 2 doc.bin
done
[ "$(stat -c %s db.abs)" -le $((size0 + 256 * 4096)) ] || fail "the file grew under replacing: $size0 -> $(stat -c %s db.abs)"
expect 0 "" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 2 out.bin
cmp -s doc.bin out.bin || fail "the last value put is the one read"
: >empty.bin
expect 0 "Stored 0 bytes" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 3 empty.bin
expect 0 "Wrote 0 bytes" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 3 out3.bin
expect 0 "BlobValues 1," "$TOOL" check db.abs

# values through SQL: a stored value read, NULL told apart, text written as its bytes
printf 'ab\000\377cd' >six.bin
expect 0 "Stored 6 bytes" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 3 six.bin
expect 0 '"rows": \[\[3, "YWIA/2Nk"\]\]' "$TOOL" sql --json db.abs "SELECT INS_ID, INS_MSWORD FROM t_instruction WHERE INS_ID = 3"
expect 0 '^YWIA/2Nk$' "$TOOL" sql db.abs "SELECT INS_MSWORD FROM t_instruction WHERE INS_ID = 3"
expect 0 '"rows": \[\[1\]\]' "$TOOL" sql --json db.abs "SELECT INS_ID FROM t_instruction WHERE INS_MSWORD IS NULL"
expect 0 "1 rows affected" "$TOOL" sql db.abs "UPDATE t_instruction SET INS_MSWORD = 'xyz' WHERE INS_ID = 3"
expect 0 "Wrote 3 bytes" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 3 xyz.bin
check "UPDATE stored the text's bytes" "xyz" "$(cat xyz.bin)"
expect 0 "1 rows affected" "$TOOL" sql db.abs "UPDATE t_instruction SET INS_MSWORD = NULL WHERE INS_ID = 3"
expect 0 "Wrote 0 bytes" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 3 out3.bin
expect 0 "BlobValues 1," "$TOOL" check db.abs

# refused names and records: exit 1, OUT not written
expect 1 "Table 't_none' not exists" "$TOOL" blob get db.abs t_none INS_MSWORD INS_ID 2 x.bin
expect 1 "Field 'INS_X' not found" "$TOOL" blob get db.abs t_instruction INS_X INS_ID 2 x.bin
expect 1 "Field 'INS_NAME' is not a BLOB field" "$TOOL" blob get db.abs t_instruction INS_NAME INS_ID 2 x.bin
expect 1 "Field 'INS_NAME' is not an integer field" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_NAME 2 short.bin
expect 1 "has 0 records with INS_ID = 9, not one" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 9 x.bin
expect 1 "Cannot open file" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 2 missing.bin
expect 1 "" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 2 nodir/x.bin
[ -e x.bin ] && fail "a refused get wrote its output"
ls nodir 2>/dev/null && fail "a failed get left a file"
cp db.abs same.orig
ln -s db.abs link.abs
expect 2 "OUT is the database file" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 2 ./link.abs
cmp -s db.abs same.orig || fail "blob get put a value in place of the database"
expect 2 "" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID
# a pipe has no size to read to: refused, not stored as an empty value
expect 0 "Stored 19 bytes" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 3 short.bin
expect 1 "Cannot read file '/dev/stdin': not a regular file" "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 3 /dev/stdin < <(cat doc.bin)
mkfifo pipe
expect 1 "Cannot read file 'pipe': not a regular file" timeout 10 "$TOOL" blob put db.abs t_instruction INS_MSWORD INS_ID 3 pipe
rm pipe
expect 0 "Wrote 19 bytes" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID 3 out3.bin
expect 2 "ID-VALUE" "$TOOL" blob get db.abs t_instruction INS_MSWORD INS_ID two x.bin
expect 2 "" "$TOOL" blob put -- db.abs

# damage: a BLOB page that turns into a record page
cp fresh.abs bad.abs
first=$(blob_pages bad.abs | head -1)
[ -n "$first" ] || fail "no BLOB page found"
put bad.abs $((first + 8)) "\\012\\000"
expect 1 "is not a BLOB page of the table \\(type 10\\)" "$TOOL" blob get bad.abs t_instruction INS_MSWORD INS_ID 2 x.bin
[ -e x.bin ] && fail "a failed get wrote its output"
expect 1 "Table 't_instruction', BLOB values: record \\(page [0-9]+, slot 1\\), field 'INS_MSWORD'" "$TOOL" check bad.abs

# encrypted files take the password
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" create --cipher 1 enc.abs
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" debug fill-blobs enc.abs t_instruction 1
TARVELON_DB_PASSWORD=secret expect 0 "Stored 19 bytes" "$TOOL" blob put enc.abs t_instruction INS_MSWORD INS_ID 1 short.bin
TARVELON_DB_PASSWORD=secret expect 0 "Wrote 19 bytes" "$TOOL" blob get enc.abs t_instruction INS_MSWORD INS_ID 1 enc.bin
cmp -s short.bin enc.bin || fail "blob get of an encrypted file"
TARVELON_DB_PASSWORD=wrong expect 1 "incorrect password" "$TOOL" blob get enc.abs t_instruction INS_MSWORD INS_ID 1 y.bin

finish
