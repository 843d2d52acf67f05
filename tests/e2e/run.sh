#!/usr/bin/env bash
# End-to-end suite: the real pellora window under Xvfb, in a private D-Bus
# session, driven by WebKitWebDriver. Usage: tests/e2e/run.sh [BUILD_DIR]
# (default build/test: a build with -DPELLORA_TESTS=ON -DPELLORA_AUTOMATION=ON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
me="tests/e2e/run.sh"
# Without the driver or the keyring the suite would test nothing of the window
# or the kept token: a missing facility fails unless skips are allowed.
missing() {
  if [[ "${PELLORA_ALLOW_SKIPS:-}" == 1 ]]; then
    echo "e2e: skipped: $1" >&2
    exit 0
  fi
  echo "e2e: $1 (scripts/deps.sh installs it; PELLORA_ALLOW_SKIPS=1 allows the skip)" >&2
  exit 1
}

if [[ "${PELLORA_E2E_INNER:-}" != 1 ]]; then
  given=${1:-build/test}
  fail() {
    echo "$me: $*" >&2
    exit 2
  }
  [[ -d "$given" ]] || fail "$given is not a build folder (build one with scripts/test.sh, or give its path)"
  build=$(cd "$given" && pwd)
  grep -qx 'PELLORA_AUTOMATION:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
    fail "$given is not a build configured with -DPELLORA_AUTOMATION=ON (build/test is, once scripts/test.sh has run)"
  for program in pellora pellora-test-hub; do
    [[ -x "$build/$program" ]] || fail "$given has no $program: build it first (cmake --build $given)"
  done
  command -v WebKitWebDriver >/dev/null || missing "WebKitWebDriver is not installed"
  for tool in node xvfb-run dbus-run-session; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
  done
  # The session bus starts inside the display, so the services it starts
  # (the desktop portal and the like) find the display too.
  exec xvfb-run -a -s "-screen 0 1600x1000x24" \
    dbus-run-session -- env PELLORA_E2E_INNER=1 "$0" "$build"
fi

build=$1
runtime=$(mktemp -d /tmp/pellora-e2e-runtime-XXXXXX)
keyring=""
cleanup() {
  if [[ -n "$keyring" ]]; then kill "$keyring" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
# The suite's own temporary folders go in here too, so they go with it.
mkdir -p "$runtime/tmp"
export TMPDIR=$runtime/tmp
# The program keeps the Hub token in the Secret Service: an unlocked keyring of
# this session only, its files in the private runtime folder.
# shellcheck source=../../scripts/keyring.sh
source "$here/../../scripts/keyring.sh"
start_keyring "$runtime/keyring-data" || missing "the session keyring did not start"
status=0
node "$here/run.mjs" "$build" || status=$?
exit $status
