#!/usr/bin/env bash
# Loads the simulated driver unless a driver is loaded already, then starts the logger.
set -eu
bin=$1
if ! "$bin/tivand" --status >/dev/null 2>&1; then
  "$bin/tivand" --card sim
fi
for prog in tivanlog tivandemo; do
  if [ -x "$bin/$prog" ]; then exec "$bin/$prog"; fi
done
echo "no program built" >&2
exit 1
