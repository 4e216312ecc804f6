#!/bin/sh
# Renders one manual page as man does and fails on any warning it prints.
# usage: check_man.sh PAGE
page=$1
[ -s "$page" ] || { echo "missing or empty: $page"; exit 1; }
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
# The rendered page has its NAME section and no roff requests left raw (man
# indents the text, so a raw request may follow spaces).
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
printf '%s\n' "$text" | grep -q '^NAME' || { echo "no NAME section in $page"; exit 1; }
if printf '%s\n' "$text" | grep -q '^ *\.[A-Za-z]'; then
  echo "raw roff in $page"
  exit 1
fi
exit 0
