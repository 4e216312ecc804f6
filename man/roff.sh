#!/bin/sh
# One manual page: scdoc's roff, and its gzip. A page with a table gets the
# first line that asks man to run tbl on it ('\" t), as groff expects.
#   roff.sh SCDOC PAGE.scd PAGE GZIP     writes PAGE and PAGE.gz
set -eu
scdoc=$1 src=$2 out=$3 gzip=$4
"$scdoc" <"$src" >"$out.tmp"
if grep -q '^\.TS' "$out.tmp"; then
  { printf "'\\\\\" t\n"; cat "$out.tmp"; } >"$out"
  rm -f "$out.tmp"
else
  mv "$out.tmp" "$out"
fi
"$gzip" -9nc "$out" >"$out.gz"
