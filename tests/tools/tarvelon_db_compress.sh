#!/usr/bin/env bash
# tarvelon-db debug compress / decompress: round trips for every algorithm,
# the formats of zlib and bzip2, and the failures (exit 1 with the engine's
# message and no output file; exit 2 for usage errors).
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
tool=$TOOL
work=$WORK

# Some cp1251-like text: bytes of Cyrillic letters, spaces and line ends.
for i in $(seq 1 3000); do printf '\xc2\xe8\xe1\xee\xf0\xf7\xe0 %d \xea\xee\xec\xb3\xf1\xb3\xff\n' "$i"; done > "$work/in"
size=$(stat -c %s "$work/in")

for alg in 0 1 2 3 NONE ZLIB bzip PPM; do
  for level in 1 5 9; do
    "$tool" debug compress "$alg" "$level" "$work/in" "$work/c" || fail "compress $alg $level"
    "$tool" debug decompress "$alg" "$work/c" "$work/d" "$size" || fail "decompress $alg $level"
    cmp -s "$work/in" "$work/d" || fail "round trip $alg $level"
  done
done

# The outputs are the libraries' own formats.
"$tool" debug compress ZLIB 6 "$work/in" "$work/z" || fail "compress zlib"
if command -v python3 >/dev/null; then
  python3 -c 'import sys,zlib; sys.exit(zlib.decompress(open(sys.argv[1],"rb").read()) != open(sys.argv[2],"rb").read())' \
    "$work/z" "$work/in" || fail "zlib format"
fi
"$tool" debug compress BZIP 4 "$work/in" "$work/b" || fail "compress bzip"
[ "$(head -c 4 "$work/b")" = "BZh4" ] || fail "bzip2 header"
# ZLIB and BZIP decode without a size as well.
"$tool" debug decompress 1 "$work/z" "$work/d" 0 && cmp -s "$work/in" "$work/d" || fail "zlib without size"

# Failures: exit 1, a message, no output.
expect_failure() {  # code pattern args...
  local code=$1 pattern=$2; shift 2
  rm -f "$work/out"
  "$tool" "$@" 2>"$work/err"
  local rc=$?
  [ $rc -eq "$code" ] || fail "exit $rc instead of $code for: $*"
  grep -q -- "$pattern" "$work/err" || fail "no '$pattern' for: $* ($(cat "$work/err"))"
  [ ! -e "$work/out" ] || fail "output left behind for: $*"
  ls "$work" | grep -q '\.tmp' && fail "temporary file left behind for: $*"
  return 0
}
head -c 100 "$work/z" > "$work/cut"
expect_failure 1 "Decompress buffer failed" debug decompress ZLIB "$work/cut" "$work/out" "$size"
expect_failure 1 "Decompress buffer failed" debug decompress ZLIB "$work/z" "$work/out" 10
expect_failure 1 "Decompress buffer failed" debug decompress BZIP "$work/in" "$work/out" "$size"
expect_failure 1 "PPM DecpmpressBuf: OutSize must be set" debug decompress PPM "$work/c" "$work/out" 0
expect_failure 1 "Cannot open file" debug compress ZLIB 6 "$work/missing" "$work/out"
: > "$work/empty"
expect_failure 1 "Compress buffer failed" debug compress ZLIB 6 "$work/empty" "$work/out"
expect_failure 2 "invalid algorithm" debug compress LZMA 6 "$work/in" "$work/out"
expect_failure 2 "invalid level" debug compress ZLIB 12 "$work/in" "$work/out"
expect_failure 2 "usage" debug decompress ZLIB "$work/z" "$work/out"
finish
