#!/bin/sh
# The README's alert rules, as Prometheus evaluates them (promtool): they
# load, and LoggerStopped fires for a bench whose logger stopped calling
# while its driver is up, a minute after the calls stopped, not before, and
# not for a bench whose driver is down.
# usage: alert_rules_test.sh README PROMTOOL
set -eu
readme=$1
promtool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
awk '/^and alert rules \(`tivan.rules.yml`\):/ { want = 1; next }
     want && /^```yaml/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$readme" >"$dir/tivan.rules.yml"
grep -q 'alert: LoggerStopped' "$dir/tivan.rules.yml" || { echo "no LoggerStopped rule in $readme"; exit 1; }
"$promtool" check rules "$dir/tivan.rules.yml"
# 16 calls a minute (one sample a second) for 5 minutes, then none; bench2's
# driver goes down when its calls stop.
cat >"$dir/test.yml" <<'YAML'
rule_files: [tivan.rules.yml]
evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
      - series: 'tivan_calls_total{job="tivand",instance="bench1:9101"}'
        values: '0+4x20 80x40'
      - series: 'tivan_up{job="tivand",instance="bench1:9101"}'
        values: '1x60'
      - series: 'up{job="tivand",instance="bench1:9101"}'
        values: '1x60'
      - series: 'tivan_calls_total{job="tivand",instance="bench2:9101"}'
        values: '0+4x20 80x40'
      - series: 'tivan_up{job="tivand",instance="bench2:9101"}'
        values: '1x20 0x40'
      - series: 'up{job="tivand",instance="bench2:9101"}'
        values: '1x60'
    alert_rule_test:
      - eval_time: 4m
        alertname: LoggerStopped
        exp_alerts: []
      - eval_time: 6m30s
        alertname: LoggerStopped
        exp_alerts: []
      - eval_time: 8m
        alertname: LoggerStopped
        exp_alerts:
          - exp_labels: {job: tivand, instance: "bench1:9101"}
YAML
cd "$dir" && "$promtool" test rules test.yml
