#!/usr/bin/env bash
# Builds the program and the demo folder (no sanitizers, in build/): the build
# makes build/demo/protocol.abs from data/ with our own tools and the build's
# password, and build/demo/kandidate.dat of the district given (default 12)
# from data/kandidates.txt; this script copies the program beside them and
# starts it there.
# Usage: scripts/run-demo.sh [district number, default 12]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
district="${1:-12}"
"$root/scripts/setup.sh"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELON_SANITIZE=OFF \
  -DTARVELON_BUILD_APP=ON -DTARVELON_BUILD_BENCH=OFF -DTARVELON_DEMO_DISTRICT="$district"
cmake --build "$build" --target tarvelon demo-data
demo="$build/demo"
cp "$build/app/tarvelon" "$demo/tarvelon"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: no display; prepared $demo — run it there under a display (e.g. xvfb-run -a ./tarvelon)." >&2
  exit 1
fi
cd "$demo"
exec ./tarvelon
