#!/usr/bin/env bash
# Runs the UI tests (Vitest) with the given arguments. A skipped test (the
# built page's checks when ui/dist is missing) tested nothing: as with the
# C++ tests, it fails the run unless PELLORA_ALLOW_SKIPS=1 says otherwise.
set -euo pipefail
cd "$(dirname "$0")/../ui"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
npx vitest run --reporter=default --reporter=json --outputFile.json="$report" "$@" || status=1
skipped=$(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log((r.numPendingTests || 0) + (r.numTodoTests || 0));
' "$report" 2>/dev/null) || skipped=""
if [[ -z $skipped ]]; then
  echo "ui_tests.sh: Vitest wrote no report" >&2
  status=1
elif [[ $skipped -gt 0 && "${PELLORA_ALLOW_SKIPS:-}" != 1 ]]; then
  echo "ui_tests.sh: $skipped UI test(s) skipped; set PELLORA_ALLOW_SKIPS=1 to allow skips" >&2
  status=1
fi
exit $status
