#!/bin/bash
# tarvelon-db debug lex / debug eval: output form, errors (exit 1), usage (exit 2).
# Run as: bash tarvelon_db_debug.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
T=$'\t'

out=$("$TOOL" debug lex "SELECT a; [b c]" 2>&1); rc=$?
check "lex rows" "0${T}1${T}1${T}tktReservedWord${T}179${T}SELECT
0${T}1${T}8${T}tktString${T}292${T}a
1${T}1${T}11${T}tktBracketedString${T}292${T}b c" "$out"
check "lex rc" 0 $rc

out=$("$TOOL" debug lex --param "КОД=Київ" --param n=2 "WHERE x = :КОД OR y = ?" 2>&1)
check "lex parameters, UTF-8 both ways" "0${T}1${T}1${T}tktReservedWord${T}224${T}WHERE
0${T}1${T}7${T}tktString${T}292${T}x
0${T}1${T}9${T}tktString${T}292${T}=
0${T}1${T}11${T}tktParameter${T}292${T}КОД
0${T}1${T}16${T}tktReservedWord${T}150${T}OR
0${T}1${T}19${T}tktString${T}292${T}y
0${T}1${T}21${T}tktString${T}292${T}=
0${T}1${T}23${T}tktParameter${T}292${T}Param1" "$out"

out=$("$TOOL" debug lex --no-params ":p 'a${T}b'" 2>&1)
check "lex no params, escaped tab" "0${T}1${T}1${T}tktString${T}292${T}:p
0${T}1${T}4${T}tktQuotedString${T}292${T}a\\tb" "$out"

err=$("$TOOL" debug lex "SELECT 'abc FROM t" 2>&1 >/dev/null); rc=$?
check "lex error rc" 1 $rc
check "lex error text" "Unterminated string at line 1, column 8 - Native error: 30061" "$err"
"$TOOL" debug lex ":missing" >/dev/null 2>&1; check "lex missing parameter" 1 $?

"$TOOL" debug lex >/dev/null 2>&1; check "lex usage" 2 $?
# no silent "?" (a parameter marker) for text without a cp1251 form
"$TOOL" debug lex --no-params "a $(printf '\xe2\x88\x91') b" >/dev/null 2>&1; check "lex no cp1251 form" 2 $?
"$TOOL" debug lex --no-params "a $(printf '\xff') b" >/dev/null 2>&1; check "lex invalid UTF-8" 2 $?
"$TOOL" debug lex --param >/dev/null 2>&1; check "lex usage param" 2 $?
"$TOOL" debug lex --bogus x >/dev/null 2>&1; check "lex usage option" 2 $?

while IFS="@" read -r expr want; do
  out=$("$TOOL" debug eval "$expr" 2>&1)
  check "eval $expr" "$want" "$out"
done <<EOF2
1 + 2 * 3@INTEGER${T}7
2147483647@LARGEINT${T}2147483647
'Київ' || '!'@STRING${T}Київ!
NULL@INTEGER${T}NULL
1 = 1 AND NULL IN (1)@LOGICAL${T}NULL
'b' IN ('a', 'B')@LOGICAL${T}True
DATE '2019-03-31' + 1@DATE${T}2019-04-01
EOF2

err=$("$TOOL" debug eval "1 +" 2>&1 >/dev/null); rc=$?
check "eval error rc" 1 $rc
check "eval error text" "Unexpected token '+' found at line 1, column 3 - Native error: 10153" "$err"
err=$("$TOOL" debug eval "(1 = 1" 2>&1 >/dev/null); check "eval lexical error" "Missing symbol ')' at line 1, column 1 - Native error: 30059" "$err"
"$TOOL" debug eval "7 / 0" >/dev/null 2>&1; check "eval division" 1 $?
"$TOOL" debug eval >/dev/null 2>&1; check "eval usage" 2 $?
"$TOOL" debug eval a b >/dev/null 2>&1; check "eval usage two" 2 $?
# "--" ends the options in every verb, so a text may begin with a comment
out=$("$TOOL" debug eval -- "-- a comment
1 + 1" 2>&1); check "eval after --" "INTEGER${T}2" "$out"
out=$("$TOOL" debug lex -- "--c
x" 2>&1); check "lex after --" "0${T}2${T}1${T}tktString${T}292${T}x" "$out"
"$TOOL" debug eval -- 1 2 >/dev/null 2>&1; check "eval usage after --" 2 $?
# the help and every usage text end with a line break
out=$("$TOOL" --help; echo "rc=$?"); check "help rc" "rc=0" "$(tail -n 1 <<<"$out")"
[ "$("$TOOL" --help | tail -c 1 | od -An -c | tr -d ' ')" = '\n' ] || fail "help ends without a line break"
[ "$("$TOOL" 2>&1 | tail -c 1 | od -An -c | tr -d ' ')" = '\n' ] || fail "usage ends without a line break"
[ "$("$TOOL" debug eval 2>&1 | tail -c 1 | od -An -c | tr -d ' ')" = '\n' ] || fail "verb usage ends without a line break"
"$TOOL" >/dev/null 2>&1; check "no verb" 2 $?


finish
