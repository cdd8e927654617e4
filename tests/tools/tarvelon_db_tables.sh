#!/usr/bin/env bash
# tarvelon-db tables, and check walking the system files, on real files.
# Usage: tarvelon_db_tables.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
# Little-endian int32 as printf escapes.
le32() { local v=$(( $1 & 0xFFFFFFFF )); printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)); }
# put FILE OFFSET ESCAPED-BYTES
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# A 272-byte catalogue entry: name bytes (escaped), name length, id, three start pages.
entry() {
  local name="$1" len="$2" id="$3"
  printf '\\%03o' "$len"
  printf '%s' "$name"
  local pad=$((255 - len))
  for ((i = 0; i < pad; i++)); do printf '\\000'; done
  le32 "$id"; le32 "$4"; le32 "$5"; le32 "$6"
}
PAGE4=$((380 + 4 * 4096))   # the table list of a new database
PAGE3=$((380 + 3 * 4096))   # the sessions file

# a new database lists nothing, and check walks its three system files
expect 0 "Created" "$TOOL" create db.abs
expect 0 "" "$TOOL" tables db.abs
[ -z "$LAST" ] || fail "tables of a new database printed: $LAST"
expect 0 "Database is sound" "$TOOL" check db.abs
grep -qx "Tables: 0" <<<"$LAST" || fail "check counted tables: $LAST"
grep -qx "InternalFiles: 3" <<<"$LAST" || fail "check counted internal files: $LAST"
# "--" ends the options: a file whose name begins with "-" is created, listed and checked
expect 0 "Created" "$TOOL" create --page-size 4096 -- -dash.abs
expect 0 "" "$TOOL" tables -- -dash.abs
expect 0 "Database is sound" "$TOOL" check -- -dash.abs
expect 2 "exactly one FILE" "$TOOL" tables -- --password-file x -dash.abs
expect 2 "more than one FILE" "$TOOL" create db2.abs -- -dash.abs

# two tables written into the catalogue by hand: names in catalogue order, in UTF-8
cp db.abs two.abs
put two.abs $((PAGE4 + 40)) "\\012$(le32 544)$(le32 544)\\000"
put two.abs $((PAGE4 + 50)) "$(entry t_parameter 11 1 -1 -1 -1)"
put two.abs $((PAGE4 + 50 + 272)) "$(entry 't_\352\340\355\344\350\344\340\362' 10 2 -1 -1 -1)"
# entries without table files: the system files are sound, the tables are not
expect 1 "Table 't_parameter'" "$TOOL" tables two.abs
[ "$(grep -o "Native error" <<<"$LAST" | wc -l)" = 1 ] || fail "tables gave the native code more than once: $LAST"
expect 1 "Table 't_parameter'" "$TOOL" check two.abs
grep -qx "Tables: 2" <<<"$LAST" || fail "check counted tables: $LAST"

# real tables: name, tab, record count; check walks records and indexes
cp db.abs real.abs
expect 0 "Filled" "$TOOL" debug fill real.abs t_people 500
expect 0 "Filled" "$TOOL" debug fill real.abs t_кандидат 0
expect 0 "" "$TOOL" tables real.abs
[ "$LAST" = "$(printf 't_people\t500\nt_кандидат\t0')" ] || fail "tables listed: $LAST"
expect 0 "Database is sound" "$TOOL" check real.abs
grep -qx "Tables: 2" <<<"$LAST" || fail "check counted tables: $LAST"
grep -qx "Table t_people: Records 500, RecordPages [0-9]+, Indexes 3, IndexEntries 1500, AutoincFields 1" -E <<<"$LAST" ||
  fail "check walked t_people: $LAST"
grep -qx "Table t_кандидат: Records 0, RecordPages 0, Indexes 3, IndexEntries 0, AutoincFields 1" <<<"$LAST" ||
  fail "check walked t_кандидат: $LAST"
expect 1 "already exists" "$TOOL" debug fill real.abs T_PEOPLE 1
expect 2 "" "$TOOL" debug fill real.abs t_x many
# the table header of t_people counts one record less than its pages hold
cp real.abs count.abs
MU=$(od -An -t d4 -j $((PAGE4 + 50 + 264)) -N 4 count.abs | tr -d ' ')
put count.abs $((380 + MU * 4096 + 40 + 10 + 4 + 32 + 4)) "$(le32 499)"
expect 0 "" "$TOOL" tables count.abs
grep -qx "$(printf 't_people\t499')" <<<"$LAST" || fail "tables read the header: $LAST"
expect 1 "Table 't_people': record pages hold 500 records, the table header counts 499" "$TOOL" check count.abs

# damage: each an engine message and exit 1
cp two.abs badentry.abs
put badentry.abs $((PAGE4 + 50 + 260)) "$(le32 1)"
expect 1 "Invalid table list entry of table 't_parameter': metadata file start page 1" "$TOOL" tables badentry.abs
expect 1 "Invalid table list entry" "$TOOL" check badentry.abs
cp db.abs badsessions.abs
put badsessions.abs $((PAGE3 + 41)) "$(le32 0)"
expect 1 "Invalid sessions file size: 0" "$TOOL" tables badsessions.abs
expect 1 "Invalid sessions file size: 0" "$TOOL" check badsessions.abs
cp db.abs loop.abs
put loop.abs $((PAGE4 + 10)) "$(le32 4)"   # the table list links to itself
put loop.abs $((PAGE4 + 41)) "$(le32 5000)$(le32 5000)"
expect 1 "loops back to page 4" "$TOOL" tables loop.abs
cp db.abs type.abs
put type.abs $((PAGE4 + 8)) "\\014\\000"    # the table list page becomes an index page
expect 1 "Invalid page type" "$TOOL" tables type.abs

# encrypted: the password opens it, a wrong one does not
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" create --cipher 1 enc.abs
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" tables enc.abs
TARVELON_DB_PASSWORD=wrong expect 1 "incorrect password" "$TOOL" tables enc.abs
TARVELON_DB_PASSWORD=secret expect 0 "Tables: 0" "$TOOL" check enc.abs
TARVELON_DB_PASSWORD=secret expect 0 "Filled" "$TOOL" debug fill enc.abs t_secret 20
TARVELON_DB_PASSWORD=secret expect 0 "" "$TOOL" tables enc.abs
[ "$LAST" = "$(printf 't_secret\t20')" ] || fail "tables of the encrypted file: $LAST"
TARVELON_DB_PASSWORD=secret expect 0 "Table t_secret: Records 20," "$TOOL" check enc.abs
TARVELON_DB_PASSWORD=wrong expect 1 "incorrect password" "$TOOL" debug fill enc.abs t_other 1

expect 2 "" "$TOOL" tables
expect 1 "Cannot open file" "$TOOL" tables missing.abs

finish
