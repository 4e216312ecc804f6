#!/usr/bin/env bash
# Runs every benchmark against the optimised build in BUILD_DIR (default
# build) and prints one table. Starts a private tivand and always stops it.
#   bench/run.sh [BUILD_DIR]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
if [ ! -d "$build/bin" ]; then
  echo "bench: no binaries in $build/bin; build first (make bench does)" >&2
  exit 1
fi
exec python3 "$here/bench.py" "$build"
