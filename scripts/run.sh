#!/usr/bin/env bash
# Loads the simulated driver unless a driver is loaded already, then starts the
# logger. The logger's only way out is Esc in its form (status 1), which is its
# normal end here.
set -eu
bin=$1
if ! "$bin/tivand" --status >/dev/null 2>&1; then
  "$bin/tivand" --card sim
fi
status=0
"$bin/tivanlog" || status=$?
[ "$status" -eq 1 ] && exit 0
exit "$status"
