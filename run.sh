#!/usr/bin/env bash
# The main job: reconverts the DDS files (or folders) given to it; with none, converts a built-in sample texture.
#   ./run.sh [options] [PATH ...]      (./run.sh --help lists the options)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
cd - >/dev/null
if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null || [ ! -e /usr/include/CLI/CLI.hpp ] ||
  [ ! -e /usr/include/nlohmann/json.hpp ]; then
  echo "run.sh: cmake, g++, libcli11-dev and nlohmann-json3-dev are needed; ./test.sh installs everything" >&2
  exit 2
fi
build=$root/build/linux
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target reconvert >/dev/null
if [ $# -eq 0 ]; then
  exec "$build/bin/reconvert" --demo
fi
exec "$build/bin/reconvert" "$@"
