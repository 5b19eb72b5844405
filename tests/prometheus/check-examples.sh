#!/bin/sh
# The Prometheus examples of dist/prometheus: the scrape configuration and
# the alert rules load, and the silent-server alert fires exactly when the
# rules' own test cases say. Exits 77 (skipped) without promtool.
set -eu
dir=$(dirname "$0")/../../dist/prometheus
if ! command -v promtool >/dev/null 2>&1; then
  echo "skipped: promtool (package prometheus) is not installed"
  exit 77
fi
cd "$dir"
promtool check config prometheus.yml
promtool check rules lanvoy-alerts.yml
promtool test rules lanvoy-alerts_test.yml
