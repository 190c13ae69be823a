#!/usr/bin/env bash
# The main job: reconverts the DDS files (or folders) given to it; with no arguments, converts a built-in sample texture.
#   ./run.sh [options] [PATH ...]      (./run.sh --help lists the options)
# On Debian it first installs what building the tool needs when something is missing (as ./test.sh does), then
# builds it (once; later runs only check that it is up to date). Standard output carries only the tool's own.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
cd - >/dev/null
"$root/.ci/packages.sh" tool ./run.sh
build=$root/build/linux
[ -e "$build/CMakeCache.txt" ] || echo "== ./run.sh: building reconvert (the first time only)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target reconvert >/dev/null
if [ $# -eq 0 ]; then
  exec "$build/bin/reconvert" --demo
fi
exec "$build/bin/reconvert" "$@"
