#!/usr/bin/env bash
# tarvelon-db check and recover on a database whose commit was cut short: check
# reports the hot journal and changes nothing, recover undoes the commit, and
# check then finds the file sound. Damaged journals are named and removed.
# Usage: tarvelon_db_journal.sh <build>/tools <source root>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/tarvelon_db_common.bash" "$1"
FIXTURE="$(cd "$1" && pwd)/../tests/tools/journal_fixture"

expect 0 "Created" "$TOOL" create --page-size 1024 --max-connections 4 db.abs
expect 0 "No interrupted commit" "$TOOL" recover db.abs
cp db.abs good.abs

"$FIXTURE" db.abs || fail "journal_fixture db.abs"
[ -s db.abs-journal ] || fail "no journal left"
cmp -s db.abs good.abs && fail "the cut commit changed nothing"
cp db.abs cut.abs
cp db.abs-journal cut.abs-journal
expect 1 "an interrupted commit will be undone when the database is next opened" "$TOOL" check db.abs
cmp -s db.abs cut.abs || fail "check changed db.abs"
cmp -s db.abs-journal cut.abs-journal || fail "check changed the journal"
expect 1 "Cannot open database read-only: the rollback journal .* holds an interrupted commit" "$TOOL" tables db.abs
expect 0 "An interrupted commit was undone" "$TOOL" recover db.abs
[ -e db.abs-journal ] && fail "recover left the journal"
cmp -s db.abs good.abs || fail "recover did not bring the file back"
expect 0 "Database is sound" "$TOOL" check db.abs

# a torn journal and one of another file: named by check, removed by recover
head -c 30 cut.abs-journal >db.abs-journal
expect 0 "is torn" "$TOOL" check db.abs
expect 0 "is torn .* It was removed" "$TOOL" recover db.abs
[ -e db.abs-journal ] && fail "recover left the torn journal"
cp good.abs other.abs
"$FIXTURE" other.abs || fail "journal_fixture other.abs"
cp other.abs-journal db.abs-journal
expect 0 "belongs to another database file" "$TOOL" check db.abs
expect 0 "belongs to another database file" "$TOOL" recover db.abs
cmp -s db.abs good.abs || fail "a foreign journal changed db.abs"

# usage errors
expect 2 "exactly one FILE expected" "$TOOL" recover
finish
