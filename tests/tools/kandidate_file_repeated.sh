#!/usr/bin/env bash
# kandidate-file decode refuses a file whose candidate numbers repeat (the
# program could not load it) with the encoder's message, and prints nothing.
# Usage: kandidate_file_repeated.sh <build>/tools <source root>
set -u
tool="$1/kandidate-file/kandidate-file"
fixture="$1/../tests/tools/kandidate_fixture"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$fixture" "$work/ok.dat" 1 Alpha 2 Beta 3 Gamma || fail "fixture could not write a file"
"$tool" decode "$work/ok.dat" >"$work/out" 2>"$work/err" || fail "distinct numbers refused: $(cat "$work/err")"

"$fixture" "$work/rep.dat" 1 Alpha 2 Beta 1 Gamma || fail "fixture could not write a file"
"$tool" decode "$work/rep.dat" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "repeated numbers: exit $rc, expected 1"
grep -qxF "Рядок 3: номер кандидата повторюється." "$work/err" || fail "repeated numbers: stderr: $(cat "$work/err")"
[ -s "$work/out" ] && fail "repeated numbers: printed $(cat "$work/out")"

# the encoder gives the same message for the same list
printf '1\tAlpha\n2\tBeta\n1\tGamma\n' >"$work/rep.txt"
"$tool" encode --district 12 "$work/rep.txt" "$work/x.dat" 2>"$work/err"
grep -qF "Рядок 3: номер кандидата повторюється." "$work/err" || fail "encoder message: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "kandidate-file repeated numbers: all cases pass"
exit "$failures"
