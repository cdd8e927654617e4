#!/usr/bin/env bash
# The tools' output files are written whole or not at all: a disk that fills
# up while they write (a file size limit of 2 KiB stands in for it) gives
# exit 1 with the file named, leaves an earlier file as it was and no
# partial or temporary file behind.
# Usage: whole_output.sh <build>/tools <source root>
set -u
tools="$(cd "$1" && pwd)"
root="$(cd "$2" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
# limited COMMAND...: runs COMMAND with the file size limit
limited() { (ulimit -f 2; trap '' XFSZ; exec "$@"); }

expect 0 "" "$TOOL" create keep.abs
expect 0 "" "$TOOL" debug fill keep.abs t_people 50
expect 0 "" "$TOOL" debug fill-blobs keep.abs t_instruction 1
head -c 30000 /dev/urandom >doc.bin
expect 0 "" "$TOOL" blob put keep.abs t_instruction INS_MSWORD INS_ID 1 doc.bin
cp keep.abs keep.orig
for i in $(seq 1 300); do printf '%d\tКандидат Номер %d\n' "$i" "$i"; done >list.txt
for name in old.bin old.odt old.dat; do echo old >"$name"; done

while IFS='|' read -r pattern file command; do
  # shellcheck disable=SC2086
  expect 1 "$pattern" limited $command
  [ "$file" = new.abs ] && { [ -e new.abs ] && fail "$command left a half-made file"; continue; }
  if [ "$file" = keep.abs ]; then
    cmp -s keep.abs keep.orig || fail "$command changed the earlier file"
  else
    [ "$(cat "$file")" = old ] || fail "$command changed the earlier $file"
  fi
done <<EOF2
File too large|new.abs|$TOOL create new.abs
File too large|keep.abs|$TOOL create --force keep.abs
Cannot write file 'old.bin': File too large|old.bin|$TOOL blob get keep.abs t_instruction INS_MSWORD INS_ID 1 old.bin
Cannot write file 'old.bin': File too large|old.bin|$TOOL debug compress NONE 0 doc.bin old.bin
old.odt: File too large|old.odt|$tools/make-instruction/make-instruction $root/data/instruction.md old.odt
old.dat: File too large|old.dat|$tools/kandidate-file/kandidate-file encode --district 1 list.txt old.dat
EOF2
# an output path that is a pipe or a folder is refused, never replaced by a
# file (as root, a device such as /dev/null would be replaced alike)
mkfifo pipe
mkdir folder
for out in pipe folder; do
  while IFS='|' read -r pattern command; do
    # shellcheck disable=SC2086
    expect 1 "$pattern" $command
  done <<EOF2
Cannot write file '$out': not a regular file|$TOOL blob get keep.abs t_instruction INS_MSWORD INS_ID 1 $out
Cannot write file '$out': not a regular file|$TOOL debug compress NONE 0 doc.bin $out
Cannot create database $out: not a regular file|$TOOL create --force $out
$out: not a regular file|$tools/make-instruction/make-instruction $root/data/instruction.md $out
$out: not a regular file|$tools/kandidate-file/kandidate-file encode --district 1 list.txt $out
EOF2
done
[ -p pipe ] || fail "the pipe was replaced"
[ -d folder ] && [ -z "$(ls folder)" ] || fail "the folder was replaced or written into"
rm -r pipe folder

expect 0 "Database is sound" "$TOOL" check keep.abs
leftover=$(ls | grep -v -x -E 'keep\.abs|keep\.orig|doc\.bin|list\.txt|old\.(bin|odt|dat)')
check "no file left behind" "" "$leftover"

finish
