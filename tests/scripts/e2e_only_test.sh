#!/usr/bin/env bash
# PELLORA_E2E_ONLY naming no test fails the end-to-end run before anything
# starts, instead of ending "0 passed, 0 failed" as a success.
# Usage: e2e_only_test.sh BUILD_DIR
set -uo pipefail
suite="$(cd "$(dirname "$0")/../e2e" && pwd)/run.mjs"
out=$(PELLORA_E2E_ONLY="no test is named this" timeout 60 node "$suite" "$1" 2>&1)
status=$?
if [[ $status -ne 1 || $out != *'PELLORA_E2E_ONLY="no test is named this" names no test'* ]]; then
  echo "FAIL a filter naming no test: status $status"
  echo "$out" | tail -n 10
  exit 1
fi
echo "ok   a filter naming no test fails the run"
