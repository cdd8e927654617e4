#!/usr/bin/env bash
# Fails when a source file includes a header of a higher folder. The folders
# from the top down:
#   app, tools > components > sql > storage > security > values > support
# (app and tools stand side by side: the kandidate-file tool reads the
# candidate-file code of app/). A file may include its own folder and any
# folder below it. The one exception is listed in `allowed` below: the
# expression parser of values/ reads the tokens of the SQL lexer.
# Usage: scripts/check-layers.sh [source root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A level=([support]=0 [values]=1 [security]=2 [storage]=3 [sql]=4 [components]=5 [app]=6 [tools]=6)
# "including file -> included header" pairs that may cross upwards.
allowed=(
  "values/ABSExpression.h -> sql/ABSLexer.h"
)

bad=0
while IFS= read -r -d '' file; do
  from=${file%%/*}
  while IFS= read -r header; do
    to=${header%%/*}
    [[ -n ${level[$to]+set} ]] || continue
    (( level[$to] > level[$from] )) || continue
    pair="$file -> $header"
    ok=0
    for a in "${allowed[@]}"; do [[ $a == "$pair" ]] && ok=1; done
    if (( !ok )); then
      echo "layering: $pair (${from} may not include ${to})" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find app tools components sql storage security values support -type f \
           \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null)

# An exception that no longer happens is taken off the list.
for a in "${allowed[@]}"; do
  file=${a%% -> *}
  header=${a##* -> }
  if ! grep -qE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"${header}\"" "$file" 2>/dev/null; then
    echo "layering: listed exception no longer happens: $a" >&2
    bad=1
  fi
done
exit $bad
