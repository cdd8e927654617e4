#!/bin/bash
# tarvelon-db debug eval reaches the built-in functions that need no table:
# one call of each family, the bad-input errors, and the platform's
# floating-point error (exit 1, its text on stderr).
# Run as: bash tarvelon_db_functions.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
T=$'\t'

while IFS="@" read -r expr want; do
  out=$("$TOOL" debug eval "$expr" 2>&1)
  check "eval $expr" "$want" "$out"
done <<EOF2
UPPER('київ') || LOWER('AB')@STRING${T}КИЇВab
SUBSTRING('abcdef' FROM 3 FOR 2)@STRING${T}cd
POSITION('c' IN 'abc') + LENGTH(NULL)@INTEGER${T}3
ROUND(2.345, 2, HALFUP)@FLOAT${T}2.35
FLOOR(-1.5)@INTEGER${T}-2
SQR(3)@INTEGER${T}9
POWER(2, 10)@FLOAT${T}1024
EXTRACT(YEAR FROM DATE '2019-03-31')@WORD${T}2019
TOSTRING(TODATE('31.03.2019', 'DD.MM.YYYY'), 'YYYY/MM/DD')@STRING${T}2019/03/31
CAST(123 AS CHAR(2))@CHAR${T}12
CASE 'a' WHEN 'A' THEN 'match' ELSE 'none' END@STRING${T}match
COALESCE(NULL, 5)@INTEGER${T}5
COUNT(*)@INTEGER${T}0
ROWNUM@INTEGER${T}1
MIMETOBIN('aGVsbG8=')@STRING${T}hello
EXTRACT(YEAR FROM CURRENT_DATE) > 2000@LOGICAL${T}True
EOF2

err=$("$TOOL" debug eval "ROUND(1, 2, SELECT)" 2>&1 >/dev/null); rc=$?
check "reserved word as rounding method rc" 1 $rc
check "reserved word as rounding method" "Rounding method expected for function 'ROUND', but 'SELECT' found at line 1, column 13 - Native error: 10350" "$err"
err=$("$TOOL" debug eval "CAST(1 AS BLOB)" 2>&1 >/dev/null)
check "cast to BLOB" "Cannot convert an expression to specified type: 'BLOB' - Native error: 30077" "$err"
err=$("$TOOL" debug eval "TODATE('32.03.2019', 'DD.MM.YYYY')" 2>&1 >/dev/null)
check "date that does not read" "Invalid argument to date encode - Native error: 10251" "$err"
err=$("$TOOL" debug eval "SQRT(-1)" 2>&1 >/dev/null); rc=$?
check "floating-point error rc" 1 $rc
check "floating-point error" "Invalid floating point operation" "$err"

finish
