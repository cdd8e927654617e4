#!/usr/bin/env bash
# tarvelon-db sql: the demo database's sources run as written, the control
# rules each yield one number, TSV and JSON output, exit codes.
source "$(dirname "$0")/tarvelon_db_common.bash" "$1"
SRC="$2"
export TARVELON_DB_PASSWORD=secret
expect 0 "" "$TOOL" create demo.abs
for f in schema data control_rules; do
  expect 0 "" "$TOOL" sql demo.abs < "$SRC/data/$f.sql"
done
check "parameters" $'PRM_CODE\tPRM_VALUE\nVER\t1' "$("$TOOL" sql demo.abs "SELECT PRM_CODE, PRM_VALUE FROM t_parameter WHERE PRM_CODE = 'VER'")"
# Every control rule gives one row of one number; on the empty protocol
# only the two "filled in" warnings (15, 16) fire.
fired=""
while IFS=$'\t' read -r id rule; do
  out=$("$TOOL" sql demo.abs -- "$rule") || fail "rule $id: $out"
  [ "$(wc -l <<<"$out")" = 2 ] || fail "rule $id gives $(wc -l <<<"$out") lines"
  [ "$(tail -1 <<<"$out")" -gt 0 ] && fired="$fired $id"
done < <("$TOOL" sql demo.abs "SELECT CNT_ID, CNT_SQL FROM t_control_list WHERE CNT_ST = 'A' ORDER BY CNT_ID" | tail -n +2)
check "fired rules" " 15 16" "$fired"
# Parameters, the row count line, JSON.
expect 0 "^1 rows affected$" "$TOOL" sql --param V=7 demo.abs "UPDATE t_protocol_dvk SET PRD_BAL_IN = :V WHERE PRD_TYPE = 1"
check "json" '{"columns": ["PRD_BAL_IN", "F"], "rows": [[7, "F"]], "rows_affected": 0}' \
  "$("$TOOL" sql --json demo.abs "SELECT PRD_BAL_IN, PRD_ISRECALC AS F FROM t_protocol_dvk")"
check "escapes and NULL" $'A\tB\na\\tb\\nc\\\\\tNULL' \
  "$("$TOOL" sql --param T=$'a\tb\nc\\' demo.abs "SELECT :T AS A, PRD_TVO AS B FROM t_protocol_dvk")"
# Every SELECT of a text prints its result set, in order.
check "result sets" $'PRM_CODE\nVER\n\nn\tm\n1\t2\n1 rows affected' "$("$TOOL" sql demo.abs \
  "SELECT PRM_CODE FROM t_parameter WHERE PRM_CODE = 'VER'; UPDATE t_protocol_dvk SET PRD_BAL_IN = 7 WHERE PRD_TYPE = 1; SELECT COUNT(*) AS n, 2 AS m FROM t_parameter WHERE PRM_CODE = 'VER'")"
check "result sets json" '{"columns": [], "rows": [], "rows_affected": 0, "results": [{"columns": ["a"], "rows": [[1]]}, {"columns": ["b"], "rows": []}]}' \
  "$("$TOOL" sql --json demo.abs "SELECT 1 AS a FROM t_parameter WHERE PRM_CODE = 'VER'; SELECT PRM_CODE AS b FROM t_parameter WHERE PRM_CODE = 'none'; DELETE FROM t_parameter WHERE PRM_CODE = 'none'")"
check "result sets jsonl" '{"ok": true, "columns": ["b"], "rows": [[2]], "rows_affected": 0, "results": [{"columns": ["a"], "rows": [[1]]}, {"columns": ["b"], "rows": [[2]]}]}' \
  "$(printf '%s\n' '{"sql": "SELECT 1 AS a FROM t_parameter WHERE PRM_CODE = \"VER\"; SELECT 2 AS b FROM t_parameter WHERE PRM_CODE = \"VER\""}' | "$TOOL" sql --jsonl demo.abs)"
# A comment first: "--" ends the options.
expect 0 "^VER$" "$TOOL" sql demo.abs -- "-- first a comment
SELECT PRM_CODE FROM t_parameter WHERE PRM_CODE = 'VER'"
# BLOB values come out in base64.
printf 'hello blob world' > doc.bin
expect 0 "" "$TOOL" blob put demo.abs t_instruction INS_MSWORD INS_ID 1 doc.bin
check "blob json" '{"columns": ["INS_MSWORD"], "rows": [["aGVsbG8gYmxvYiB3b3JsZA=="]], "rows_affected": 0}' \
  "$("$TOOL" sql --json demo.abs "SELECT INS_MSWORD FROM t_instruction WHERE INS_ID = 1")"
check "blob tsv" $'INS_MSWORD\naGVsbG8gYmxvYiB3b3JsZA==' "$("$TOOL" sql demo.abs "SELECT INS_MSWORD FROM t_instruction")"
# A table of another database file, named before the table with its password.
expect 0 "" "$TOOL" create other.abs
expect 0 "" "$TOOL" sql other.abs "CREATE TABLE o (n INTEGER); INSERT INTO o VALUES (41), (42)"
check "other file" $'n\n42' "$("$TOOL" sql demo.abs "SELECT n FROM \"other.abs\".o PASSWORD 'secret' WHERE n > 41")"
expect 0 "^1 rows affected$" "$TOOL" sql demo.abs "DELETE FROM \"other.abs\".o PASSWORD 'secret' WHERE n = 41"
check "other file changed" $'n\n42' "$("$TOOL" sql other.abs "SELECT n FROM o")"
expect 1 "password" "$TOOL" sql demo.abs "SELECT n FROM \"other.abs\".o PASSWORD 'wrong'"
expect 0 "" "$TOOL" sql demo.abs "CREATE TABLE \"other.abs\".o2 PASSWORD 'secret' (a INTEGER); ALTER TABLE \"other.abs\".o2 PASSWORD 'secret' ADD (b INTEGER)"
check "other file definitions" $'a\tb' "$("$TOOL" sql other.abs "SELECT * FROM o2")"
expect 0 "" "$TOOL" sql demo.abs "DROP TABLE \"other.abs\".o2 PASSWORD 'secret'"
check "other file tables" "o	1" "$("$TOOL" tables other.abs)"
# --no-sync: a bulk load whose commits are not synced leaves a sound file
# that holds it; without the option the same load syncs.
expect 0 "" "$TOOL" sql --no-sync other.abs "CREATE TABLE bulk (n INTEGER); INSERT INTO bulk VALUES (1), (2), (3)"
check "no-sync rows" $'n\n3' "$("$TOOL" sql other.abs "SELECT COUNT(*) AS n FROM bulk")"
expect 0 "Database is sound" "$TOOL" check other.abs
expect 0 "no-sync.*power cut" "$TOOL" sql --help
# A mark left by a process that died is named by check and settled by the
# next writable open.
: > other.abs-alloc-3
expect 0 "allocation mark 'other.abs-alloc-3' was left by a process that died" "$TOOL" check other.abs
expect 0 "" "$TOOL" sql other.abs "INSERT INTO bulk VALUES (9)"
[ -e other.abs-alloc-3 ] && fail "the writable open leaves the allocation mark"
if command -v strace >/dev/null && strace -qq -e trace=fsync true 2>/dev/null; then
  # (LeakSanitizer cannot run under ptrace.)
  syncs() { ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=fsync,fdatasync "$TOOL" sql "$@" 2>&1 >/dev/null | grep -cE '^(\[pid +[0-9]+\] )?f(data)?sync\('; }
  check "no-sync makes no sync" 0 "$(syncs --no-sync other.abs "INSERT INTO bulk VALUES (4)")"
  [ "$(syncs other.abs "INSERT INTO bulk VALUES (5)")" -gt 0 ] || fail "a synced load makes no sync"
fi
# Errors.
expect 1 "Blank SQL command" "$TOOL" sql demo.abs ""
expect 1 "Unexpected|expected" "$TOOL" sql demo.abs "SELEC 1"
expect 2 "usage" "$TOOL" sql
expect 2 "unknown option" "$TOOL" sql --frob demo.abs "SELECT 1 FROM t_parameter"
expect 2 "^--param C is given twice$" "$TOOL" sql --param c=1 --param C=2 demo.abs "SELECT :c AS x FROM t_parameter"
# The JSON-lines session: one answer a request, errors answered, the session goes on.
answers=$(printf '%s\n' \
  '{"sql": "SELECT PRM_VALUE FROM t_parameter WHERE PRM_CODE = :c", "params": {"c": "VER"}}' \
  'not json' \
  '{"sql": "SELEC 1"}' \
  '{"sql": "UPDATE t_protocol_dvk SET PRD_BAL_IN = :v WHERE PRD_TYPE = :t", "params": {"v": 11, "t": 1}}' \
  '{"sql": "SELECT PRD_BAL_IN, TRUE AS f FROM t_protocol_dvk"}' \
  '{"sql": "SELECT \"\u4e00\" AS x FROM t_protocol_dvk"}' \
  '{"params": {}}' | "$TOOL" sql --jsonl demo.abs)
check "jsonl answers" 7 "$(wc -l <<<"$answers")"
check "jsonl select" '{"ok": true, "columns": ["PRM_VALUE"], "rows": [["1"]], "rows_affected": 0}' "$(sed -n 1p <<<"$answers")"
grep -q '^{"ok": false, "error": "invalid JSON' <<<"$(sed -n 2p <<<"$answers")" || fail "bad JSON answer"
grep -q '^{"ok": false, "error": "SQL token expected' <<<"$(sed -n 3p <<<"$answers")" || fail "SQL error answer"
check "jsonl update" '{"ok": true, "columns": [], "rows": [], "rows_affected": 1}' "$(sed -n 4p <<<"$answers")"
check "jsonl types" '{"ok": true, "columns": ["PRD_BAL_IN", "f"], "rows": [[11, true]], "rows_affected": 0}' "$(sed -n 5p <<<"$answers")"
grep -q "has no cp1251 form" <<<"$(sed -n 6p <<<"$answers")" || fail "unconvertible text"
grep -q 'string \\"sql\\"' <<<"$(sed -n 7p <<<"$answers")" || fail "missing sql"
# bytes that are not UTF-8 are named by position: the answer stays UTF-8
bad=$(printf '%s\n' $'{"sql": "SELECT \xff"}' $'{"sql": "SELECT 1 AS \\"\xd0\\" FROM t_parameter"}' |
  "$TOOL" sql --jsonl demo.abs)
check "jsonl not UTF-8" '{"ok": false, "error": "the text is not valid UTF-8 at byte 8"}' "$(sed -n 1p <<<"$bad")"
check "jsonl cut UTF-8" '{"ok": false, "error": "the text is not valid UTF-8 at byte 14"}' "$(sed -n 2p <<<"$bad")"
finish
