#!/bin/sh
# The README's Prometheus configuration and alert rules, as a lab copies
# them: the configuration and the rules are checked by promtool, and each
# rule is fired and resolved by Prometheus's rule engine on the series of
# fleet_rules_test.yml.
#   check_fleet_rules.sh README.md fleet_rules_test.yml [PROMTOOL]
set -eu
readme=$1
tests=$2
promtool=${3:-promtool}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The fenced yaml block that follows a line holding $2, from README $1.
block() {
  awk -v mark="$2" '
    index($0, mark) { found = 1 }
    found && /^```yaml/ { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }' "$1"
}
block "$readme" 'A Prometheus job for the lab' >"$dir/prometheus.yml"
block "$readme" 'and alert rules (`tivan.rules.yml`)' >"$dir/tivan.rules.yml"
[ -s "$dir/prometheus.yml" ] && [ -s "$dir/tivan.rules.yml" ] || {
  echo "check_fleet_rules: the README's configuration or rules were not found" >&2
  exit 1
}
grep -q '^alerting:' "$dir/prometheus.yml" || {
  echo "check_fleet_rules: the configuration has no alerting: block" >&2
  exit 1
}
cp "$tests" "$dir/tivan_rules_test.yml"
cd "$dir"
"$promtool" check config prometheus.yml
"$promtool" test rules tivan_rules_test.yml
