# Shared set-up of the tarvelon-db script tests: sourced with the tools folder as $1.
# Sets TOOL and runs in a fresh temporary folder that is removed on exit.
TOOL="$(cd "$1" && pwd)/tarvelon-db/tarvelon-db"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
unset TARVELON_DB_PASSWORD
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect RC OUTPUT-PATTERN command...: exit code and a line of stdout+stderr
expect() {
  local rc="$1" pattern="$2"
  shift 2
  local out
  out=$("$@" 2>&1)
  local got=$?
  [ "$got" = "$rc" ] || fail "$* -> exit $got, expected $rc: $out"
  if [ -n "$pattern" ]; then
    grep -qE -- "$pattern" <<<"$out" || fail "$* -> output lacks /$pattern/: $out"
  fi
  LAST="$out"
}
# check NAME EXPECTED ACTUAL: the two texts are the same
check() {
  [ "$2" = "$3" ] || fail "$1"$'\n'"  expected: $(printf '%q' "$2")"$'\n'"  actual:   $(printf '%q' "$3")"
}
# Ends the script: exit 0 when nothing failed.
finish() {
  [ "$failures" = 0 ] && echo "all passed"
  exit $((failures > 0))
}
