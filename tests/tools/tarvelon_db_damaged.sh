#!/usr/bin/env bash
# tarvelon-db info / check / tables on damaged copies of a small database:
# check calls nothing sound that the others refuse, every message is plain
# ASCII with its native code, and no file is changed.
# Usage: tarvelon_db_damaged.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
# put FILE OFFSET ESCAPED-BYTES
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
page() { echo $((380 + $1 * 1024)); }
# Exit 1, the pattern, a native code, nothing outside printable ASCII, and
# the file as it was.
refused() {
  local pattern="$1" file="$2"
  shift 2
  cp "$file" "$file.orig"
  expect 1 "$pattern" "$@" "$file"
  grep -q "Native error: " <<<"$LAST" || fail "$* $file: no native code in: $LAST"
  LC_ALL=C grep -q '[^ -~]' <<<"$LAST" && fail "$* $file: unprintable bytes in: $LAST"
  cmp -s "$file" "$file.orig" || fail "$* changed $file"
}

expect 0 "Created" "$TOOL" create --page-size 1024 --max-connections 4 db.abs
expect 0 "Database is sound" "$TOOL" check db.abs

# the table list page overwritten with a copy of the directory or sessions page
for from in 2 3; do
  cp db.abs list$from.abs
  dd if=db.abs of=list$from.abs bs=1 skip="$(page $from)" seek="$(page 4)" count=1024 conv=notrunc status=none
  refused "Invalid page type" list$from.abs "$TOOL" tables
  refused "Invalid page type" list$from.abs "$TOOL" check
done

# a page count beyond the file, a damaged page signature, write counter, owner
cp db.abs count.abs
put count.abs 30 '\006\010\000\000'   # 2054 pages
refused "TotalPageCount does not fit the file" count.abs "$TOOL" check
cp db.abs sig.abs
put sig.abs "$(page 4)" 'A\000\033\377'
refused "Invalid page signature.*found 'A\\\\x00\\\\x1B\\\\xFF'" sig.abs "$TOOL" check
cp db.abs counter.abs
put counter.abs $(($(page 3) + 4)) '\377\377\377\177'
refused "Invalid page write counter" counter.abs "$TOOL" check
cp db.abs owner.abs
put owner.abs $(($(page 2) + 22)) '\011\000\000\000'
refused "Invalid page owner" owner.abs "$TOOL" check

# raw bytes of a damaged signature are quoted escaped, the message whole
cp db.abs nul.abs
put nul.abs 3 '\000\033[2J\320\257'
for verb in info check tables; do
  refused "Found signature: 'TAR\\\\x00\\\\x1B\\[2J\\\\xD0\\\\xAF.*', expected: 'TARVELONDATABASE' - Native error" \
    nul.abs "$TOOL" $verb
done

# impossible header sizes are named, not read from
cp db.abs reserved.abs
put reserved.abs 356 '\343\375'   # -541
cp db.abs crypto.abs
put crypto.abs 76 '\343\375'
for verb in info check; do
  refused "Impossible ReservedHeaderSize: -541" reserved.abs "$TOOL" $verb
  refused "Impossible CryptoHeaderSize: -541" crypto.abs "$TOOL" $verb
done
grep -q "Cannot Read" <<<"$LAST" && fail "info read from an impossible position: $LAST"

# a version no release wrote is a damaged header; an old one needs conversion
cp db.abs version.abs
put version.abs 18 '\001\002\003\004\005\006\007\010'
refused "Impossible Version: " version.abs "$TOOL" check
refused "Impossible Version: " version.abs "$TOOL" info
cp db.abs old.abs
put old.abs 18 '\000\000\000\000\000\000\004\100'   # 2.5
expect 1 "^Database file has the old format version 2.5\.$" "$TOOL" check old.abs

[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
