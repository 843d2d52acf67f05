#!/usr/bin/env bash
# A skipped UI test fails the UI run unless skips are allowed, as a skipped
# C++ test fails scripts/test.sh: the built page's checks skip when there is
# no build, here pointed at an empty folder.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/ui_tests.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
failures=0

expect() {  # expect NAME WANTED-STATUS WANTED-TEXT (in the output, or "" for none) ENV... -- VITEST-ARGS...
  local name=$1 want=$2 text=$3
  shift 3
  local envs=()
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  local out status
  out=$(env "${envs[@]}" "$script" "$@" 2>&1)
  status=$?
  if [[ $status -ne $want ]]; then
    echo "FAIL $name: status $status, wanted $want"; echo "$out" | tail -n 15; failures=$((failures + 1))
  elif [[ -n $text && $out != *"$text"* ]]; then
    echo "FAIL $name: no \"$text\" in the output"; echo "$out" | tail -n 15; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect "skipped checks fail the run" 1 "ui_tests.sh: 2 UI test(s) skipped; set PELLORA_ALLOW_SKIPS=1 to allow skips" \
  PELLORA_UI_DIST="$t/" PELLORA_ALLOW_SKIPS= -- src/entry.test.ts
expect "skips pass when allowed" 0 "" PELLORA_UI_DIST="$t/" PELLORA_ALLOW_SKIPS=1 -- src/entry.test.ts
expect "a run without skips passes" 0 "" PELLORA_ALLOW_SKIPS= -- src/backend/hub.test.ts
exit $((failures > 0))
