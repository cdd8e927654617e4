#!/usr/bin/env bash
# Builds the demo database protocol.abs from its sources in data/ with our own
# tools and the build's database password:
#   schema.sql, data.sql, control_rules.sql  run in this order by `tarvelon-db sql`
#   instruction.md                           made into an OpenDocument text by
#                                            make-instruction and stored by
#                                            `tarvelon-db blob put` into
#                                            t_instruction row 1 (INS_MSWORD)
# then checks the result with `tarvelon-db check`.
#
# Usage: scripts/build-demo-db.sh [BUILD-FOLDER [OUTPUT]]
#   The build runs it (target demo-db) with TARVELON_DB_TOOL and
#   TARVELON_INSTRUCTION_TOOL naming the tools it built; then nothing is
#   configured or built here.
#   BUILD-FOLDER  a configured build folder (default build/; configured as
#                 scripts/run-demo.sh does when it is not); its tools are built
#   OUTPUT        the database to write (default BUILD-FOLDER/demo/protocol.abs)
#
# OUTPUT is written whole or not at all: the database is built in a temporary
# folder beside it and renamed into place only when every step has passed.
# The password is the build setting TARVELON_DB_PASSWORD of BUILD-FOLDER; it
# reaches the tools through a file that only this user can read, never through
# an argument or the output, and the file is removed on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build}"
mkdir -p "$build"
build=$(cd "$build" && pwd)
out="${2:-$build/demo/protocol.abs}"

if [ -n "${TARVELON_DB_TOOL:-}" ] && [ -n "${TARVELON_INSTRUCTION_TOOL:-}" ]; then
  # Called by the build itself, which has built the tools.
  db_tool="$TARVELON_DB_TOOL"
  instruction_tool="$TARVELON_INSTRUCTION_TOOL"
else
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELON_SANITIZE=OFF \
      -DTARVELON_BUILD_APP=ON -DTARVELON_BUILD_BENCH=OFF
  fi
  cmake --build "$build" --target tarvelon-db make-instruction
  db_tool="$build/tools/tarvelon-db/tarvelon-db"
  instruction_tool="$build/tools/make-instruction/make-instruction"
fi

out_dir=$(dirname "$out")
mkdir -p "$out_dir"
work=$(mktemp -d "$out_dir/.protocol-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The password file: created empty with no rights for others, then filled by
# the shell's own printf (no process of its own, so never in a process list).
password="$work/password"
(umask 077 && : >"$password")
value=$(sed -n 's/^TARVELON_DB_PASSWORD:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$value" ]; then
  echo "build-demo-db: $build/CMakeCache.txt holds no TARVELON_DB_PASSWORD" >&2
  exit 1
fi
printf '%s\n' "$value" >"$password"
unset value

database="$work/protocol.abs"
"$db_tool" create --password-file "$password" "$database" >/dev/null
for source in schema.sql data.sql control_rules.sql; do
  if ! "$db_tool" sql --password-file "$password" "$database" <"$root/data/$source" >/dev/null; then
    echo "build-demo-db: data/$source failed" >&2
    exit 1
  fi
done
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$instruction_tool" "$root/data/instruction.md" "$work/instruction.odt"
"$db_tool" blob put --password-file "$password" "$database" t_instruction INS_MSWORD INS_ID 1 \
  "$work/instruction.odt" >/dev/null
"$db_tool" check --password-file "$password" "$database" >/dev/null

mv -f "$database" "$out"
echo "build-demo-db: wrote $out"
