#!/usr/bin/env bash
# The kandidate-file tool: encoding, decoding, refusals and usage errors.
# Usage: kandidate_file.sh <build>/tools <source root>
set -u
tool="$1/kandidate-file/kandidate-file"
root="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect CODE STDERR-TEXT command... : exit code and a text on stderr.
expect() {
  local code="$1" text="$2"; shift 2
  "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" -eq "$code" ] || fail "$* exited $rc, expected $code ($(cat "$work/err"))"
  if [ -n "$text" ] && ! grep -qF -- "$text" "$work/err"; then fail "$*: stderr lacks '$text': $(cat "$work/err")"; fi
}

# A good file round-trips, names in UTF-8 and in file order.
expect 0 "" "$tool" encode --district 12 --date "31.03.2024 08:00:05" "$root/data/kandidates.txt" "$work/k.dat"
expect 0 "" "$tool" decode "$work/k.dat"
grep -qF '{"version": 1, "date": "31.03.2024 08:00:05", "district": 12, "type": 1, "candidates": [{"id": 1, "name": "Бондаренко Олена Василівна"}, {"id": 2, ' "$work/out" \
  || fail "decoded JSON: $(head -c 300 "$work/out")"
[ "$(grep -o '"id": ' "$work/out" | wc -l)" -eq "$(grep -c . "$root/data/kandidates.txt")" ] || fail "candidate count"
ls "$work" | grep -q tmp && fail "temporary file left behind"

# Names are JSON-escaped; version and type options land in the header.
printf '3\tО'"'"'Коннор "Ден" \\ Тест\n\n7\tБ\r\n' >"$work/special.txt"
expect 0 "" "$tool" encode --district 5 --date "01.01.2024 00:00:00" --type 1 "$work/special.txt" "$work/s.dat"
expect 0 "" "$tool" decode "$work/s.dat"
grep -qF '"district": 5, "type": 1, "candidates": [{"id": 3, "name": "О'"'"'Коннор \"Ден\" \\ Тест"}, {"id": 7, "name": "Б"}]}' "$work/out" \
  || fail "escaped JSON: $(cat "$work/out")"

# Refused files: the program's reasons, exit 1.
flip_bit() {  # flips one bit of byte $2 (0-based) of $1 into $3
  cp "$1" "$3"
  local byte; byte=$(dd if="$1" bs=1 skip="$2" count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
  printf "$(printf '\\%03o' $(( byte ^ 1 )))" | dd of="$3" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
flip_bit "$work/k.dat" 10 "$work/changed.dat"
expect 1 "Файл був змінений." "$tool" decode "$work/changed.dat"
: >"$work/empty.dat"
expect 1 "Файл був змінений." "$tool" decode "$work/empty.dat"
head -c 100 "$work/k.dat" >"$work/cut.dat"
expect 1 "Файл був змінений." "$tool" decode "$work/cut.dat"
printf 'x' >"$work/one.dat"
expect 1 "Немає даних для обробки." "$tool" decode "$work/one.dat"
expect 0 "" "$tool" encode --district 12 --version 2 "$root/data/kandidates.txt" "$work/v2.dat"
expect 1 "Версія файла відрізняється від версії програми." "$tool" decode "$work/v2.dat"
expect 0 "" "$tool" encode --district 12 --type 2 "$root/data/kandidates.txt" "$work/t2.dat"
expect 1 "" "$tool" decode "$work/t2.dat"
expect 1 "" "$tool" decode "$work/missing.dat"

# Repeated candidate numbers, which the program cannot load (the encoder
# refuses them; the fixture writes them): the encoder's message, no output.
fixture="$1/../tests/tools/kandidate_fixture"
"$fixture" "$work/rep.dat" 1 Alpha 2 Beta 1 Gamma || fail "fixture could not write a file"
expect 1 "Рядок 3: номер кандидата повторюється." "$tool" decode "$work/rep.dat"
[ -s "$work/out" ] && fail "repeated numbers printed: $(cat "$work/out")"
printf '1\tAlpha\n2\tBeta\n1\tGamma\n' >"$work/rep.txt"
expect 1 "Рядок 3: номер кандидата повторюється." "$tool" encode --district 12 "$work/rep.txt" "$work/rep-out.dat"

# A file cut short whose checksum still holds: its length field tells.
"$fixture" --cut 6 "$work/cut6.dat" 1 Alpha 2 Beta 3 Gamma || fail "fixture could not write a cut file"
expect 1 "Файл був змінений." "$tool" decode "$work/cut6.dat"
[ -s "$work/out" ] && fail "a cut file printed: $(cat "$work/out")"

# Bad input lines name their line and leave the output untouched.
printf 'keep' >"$work/keep.dat"
for input in '1\tА\n2\t☃\n' '1\tА\nx\tБ\n' '1\tА\n2\t  \n' '1\tА\n2 Б\n' '1\tА\n1\tБ\n' '1\tА\n0\tБ\n' '1\tА\n2\tБ|В\n' '1\tА\n2\tБ\001В\n' '1\tА\n2\tБ\rВ\n'; do
  printf "$input" >"$work/bad.txt"
  expect 1 "Рядок 2" "$tool" encode --district 12 "$work/bad.txt" "$work/keep.dat"
  [ "$(cat "$work/keep.dat")" = keep ] || fail "output changed by a refused input: $input"
done
ls "$work" | grep -q tmp && fail "temporary file left behind"

# A list saved in cp1251 is named as such, not as a name outside cp1251.
printf '1\tА\n2\t\xc1\xee\xed\xe4\xe0\xf0\xe5\xed\xea\xee\n' >"$work/cp1251.txt"
expect 1 "Рядок 2: текст не в кодуванні UTF-8" "$tool" encode --district 12 "$work/cp1251.txt" "$work/keep.dat"

# A list without a candidate is refused; "--" lets a file name begin with "-".
printf '\n  \n' >"$work/blank.txt"
expect 1 "у списку немає жодного кандидата." "$tool" encode --district 12 "$work/blank.txt" "$work/keep.dat"
[ "$(cat "$work/keep.dat")" = keep ] || fail "output changed by a list without a candidate"
list="$(cd "$root/data" && pwd)/kandidates.txt" absolute="$(cd "$(dirname "$tool")" && pwd)/kandidate-file"
(cd "$work" && "$absolute" encode --district 12 -- "$list" -k.dat) || fail "encode after --"
(cd "$work" && "$absolute" decode -- -k.dat >/dev/null) || fail "decode after --"
expect 2 "unknown option -k.dat" "$tool" decode -k.dat
"$tool" --help >"$work/out" 2>"$work/err" || fail "--help did not exit 0"
grep -q "kandidate-file decode" "$work/out" || fail "--help printed no usage on standard output"

expect 1 "not a regular file" "$tool" encode --district 12 /dev/stdin "$work/keep.dat" < <(cat "$root/data/kandidates.txt")
# a named pipe nobody writes to is refused at once, not waited on
mkfifo "$work/pipe"
expect 1 "pipe: not a regular file" timeout 10 "$tool" encode --district 12 "$work/pipe" "$work/keep.dat"
expect 1 "pipe: not a regular file" timeout 10 "$tool" decode "$work/pipe"
rm "$work/pipe"

expect 1 "cannot write to standard output" sh -c '"$0" decode "$1" >/dev/full' "$tool" "$work/k.dat"

# Usage errors exit 2.
expect 2 "" "$tool"
expect 2 "" "$tool" frobnicate
expect 2 "" "$tool" decode
expect 2 "" "$tool" decode a b
expect 2 "" "$tool" encode "$root/data/kandidates.txt" "$work/x.dat"
expect 2 "" "$tool" encode --district 1000 "$root/data/kandidates.txt" "$work/x.dat"
expect 2 "" "$tool" encode --district 12 --date "2024-03-31" "$root/data/kandidates.txt" "$work/x.dat"
expect 2 "" "$tool" encode --district 12 --bogus "$root/data/kandidates.txt" "$work/x.dat"
expect 2 "" "$tool" encode --district 12 "$root/data/kandidates.txt"
[ -e "$work/x.dat" ] && fail "output written on a usage error"

[ "$failures" -eq 0 ] && echo "kandidate-file: all cases pass"
exit "$failures"
