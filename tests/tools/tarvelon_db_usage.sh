#!/usr/bin/env bash
# tarvelon-db as an administrator calls it: unknown options are usage errors
# in every verb, "--" lets a file name begin with "-", names and texts must
# have a cp1251 form, a password that cannot be taken is refused, and the
# engine's cp1251 messages and the listed names reach the terminal readable.
# Usage: tarvelon_db_usage.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
T=$'\t'

expect 0 "Created" "$TOOL" create db.abs
echo data >in.bin

# an unknown option exits 2 in every verb, before any file is touched
while read -r verb; do
  # shellcheck disable=SC2086
  expect 2 "^unknown option -" "$TOOL" $verb
done <<'EOF2'
info --bogus db.abs
check --bogus db.abs
tables --bogus db.abs
repair --bogus db.abs
create --bogus new.abs
blob get --bogus db.abs t F ID 1 out.bin
blob put db.abs t F ID 1 in.bin --bogus
debug compress --bogus ZLIB 1 in.bin out.bin
debug decompress ZLIB in.bin out.bin 0 --bogus
debug fill --bogus db.abs t 1
debug fill-blobs db.abs t 1 --bogus
debug eval --bogus
debug eval -x
EOF2
[ -e new.abs ] || [ -e out.bin ] && fail "a usage error wrote a file"
# a negative number is an operand, not an option
expect 0 "INTEGER${T}-3" "$TOOL" debug eval -1-2
expect 0 "INTEGER${T}-1" "$TOOL" debug eval -- -1

# --help among a verb's options prints its usage
expect 0 "^usage: tarvelon-db blob get " "$TOOL" blob get db.abs --help
expect 0 "^usage: tarvelon-db info FILE$" "$TOOL" info -h
expect 1 "Cannot open file" "$TOOL" info -- --help

# after "--" a name that begins with "-" is a file
expect 0 "Created: -x.abs" "$TOOL" create -- -x.abs
expect 0 "^PageSize${T}4096$" "$TOOL" info -- -x.abs
expect 0 "Database is sound" "$TOOL" check -- -x.abs
expect 0 "" "$TOOL" debug fill -- -x.abs t 2
expect 0 "^t${T}2$" "$TOOL" tables -- -x.abs

# names, expressions and passwords without a cp1251 form are refused, not
# turned into "?"
snow=$(printf '\xe2\x98\x83')
expect 2 "TABLE holds a character without a cp1251 form" "$TOOL" debug fill db.abs "t$snow" 1
expect 2 "TABLE is empty" "$TOOL" debug fill db.abs "" 1
expect 2 "FIELD holds a character" "$TOOL" blob get db.abs t "F$snow" ID 1 out.bin
expect 2 "the expression holds a character" "$TOOL" debug eval "'$snow'"
expect 2 "the expression holds a character" "$TOOL" debug eval "'$(printf '\xff')'"
TARVELON_DB_PASSWORD="p$snow" expect 2 "outside cp1251" "$TOOL" create --cipher 1 snow.abs
[ -e snow.abs ] && fail "a refused password made a file"
expect 0 "" "$TOOL" tables db.abs
check "refused names made no table" "" "$LAST"

# a password that cannot be taken: a cipher without one, a password file
# that cannot be read or whose first line is too long
expect 2 "--cipher needs a password" "$TOOL" create --cipher 3 clear.abs
[ -e clear.abs ] && fail "--cipher without a password made a file in the clear"
mkdir folder
head -c 5000 /dev/zero | tr '\0' a >long.pw
for pw in missing.pw folder long.pw; do
  expect 1 "password file" "$TOOL" create --password-file "$pw" --cipher 1 pw.abs
done
[ -e pw.abs ] && fail "a refused password file made a file"
# a pipe serves as a password file: its first line is the password
expect 0 "Created" "$TOOL" create --password-file <(printf 'piped\nsecond line\n') --cipher 1 piped.abs
TARVELON_DB_PASSWORD=piped expect 0 "Database is sound" "$TOOL" check piped.abs
expect 1 "incorrect password" "$TOOL" check --password-file /dev/stdin piped.abs <<<"second line"

# a file the user may only read is opened read-only by the engine: the
# verbs that change a database refuse it at once (as root, tried as nobody)
as_reader=()
[ "$(id -u)" = 0 ] && as_reader=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
if [ "$(id -u)" != 0 ] || command -v setpriv >/dev/null; then
  chmod 755 "$WORK"
  cp db.abs readonly.abs
  chmod 444 readonly.abs
  for verb in "debug fill readonly.abs t_new 1" "debug fill-blobs readonly.abs t_new 1" \
              "blob put readonly.abs t_кандидат NAME ID 1 in.bin"; do
    # shellcheck disable=SC2086
    expect 1 "^Database file 'readonly.abs' can only be read: nothing is changed$" "${as_reader[@]}" "$TOOL" $verb
  done
  # sql reads it; a change is refused with the reason, not "Bad file descriptor"
  expect 0 "" "$TOOL" create readsql.abs
  expect 0 "" "$TOOL" debug fill readsql.abs t_ro 2
  cp readsql.abs readsql.orig
  chmod 444 readsql.abs
  expect 0 "" "${as_reader[@]}" "$TOOL" sql readsql.abs "SELECT COUNT(*) AS n FROM t_ro"
  check "sql reads a read-only file" "$(printf 'n\n2')" "$LAST"
  for statement in "DELETE FROM t_ro" "CREATE TABLE t_more (a INTEGER)"; do
    expect 1 "the database file is open for reading only" "${as_reader[@]}" "$TOOL" sql readsql.abs "$statement"
  done
  cmp -s readsql.abs readsql.orig || fail "a refused statement touched the read-only file"
  cmp -s db.abs readonly.abs || fail "a refused change touched the read-only file"
fi

# output that does not arrive is a failure
expect 1 "cannot write to standard output" sh -c '"$0" info db.abs >/dev/full' "$TOOL"
# the usage asked for is output too: lost, it is a failure
tools_dir=$(dirname "$(dirname "$TOOL")")
for help in "$TOOL --help" "$TOOL info --help" "$tools_dir/kandidate-file/kandidate-file --help" \
  "$tools_dir/make-instruction/make-instruction --help"; do
  expect 1 "cannot write to standard output" sh -c "$help >/dev/full"
done

# the engine's cp1251 messages and listed names in UTF-8; tables and debug
# eval keep one record a line
expect 0 "" "$TOOL" debug fill db.abs t_кандидат 1
expect 1 "^Cannot create table\\. Table 't_кандидат' already exists - Native error: 20206$" \
  "$TOOL" debug fill db.abs t_кандидат 1
# (a file another process holds: here a lock over the whole file)
held() { python3 -c 'import fcntl, subprocess, sys
f = open(sys.argv[1], "r+b"); fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
sys.exit(subprocess.run(sys.argv[2:]).returncode)' "$@"; }
cp db.abs база.abs
if command -v python3 >/dev/null; then
  expect 1 "^Cannot open file:'база\.abs'.*in use by another process" held база.abs "$TOOL" repair база.abs
fi
expect 0 "" "$TOOL" debug fill db.abs "a${T}b\\c" 1
expect 0 "" "$TOOL" debug fill db.abs "$(printf 'e\033[2J')" 1
expect 0 "" "$TOOL" tables db.abs
check "tables escapes" "t_кандидат${T}1"$'\n'"a\\tb\\\\c${T}1"$'\n'"e\\x1B[2J${T}1" "$LAST"
expect 0 "Table e\\\\x1B\\[2J: Records 1" "$TOOL" check db.abs
expect 1 "^Cannot create table\\. Table 'e\\\\x1B\\[2J' already exists" "$TOOL" debug fill db.abs "$(printf 'e\033[2J')" 1
expect 0 "" "$TOOL" debug eval "'x' || '${T}\\'"
check "eval escapes" "STRING${T}x\\t\\\\" "$LAST"

finish
