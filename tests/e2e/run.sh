#!/usr/bin/env bash
# End-to-end suite: the real pellora window under Xvfb, in a private D-Bus
# session, driven by WebKitWebDriver. Usage: tests/e2e/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/test}" && pwd)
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
command -v WebKitWebDriver >/dev/null || missing "WebKitWebDriver is not installed"
if [[ "${PELLORA_E2E_INNER:-}" != 1 ]]; then
  exec dbus-run-session -- env PELLORA_E2E_INNER=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build"
fi
runtime=$(mktemp -d /tmp/pellora-e2e-runtime-XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
# The program keeps the Hub token in the Secret Service: an unlocked keyring of
# this session only, its files in the private runtime folder.
# shellcheck source=../../scripts/keyring.sh
source "$here/../../scripts/keyring.sh"
if ! start_keyring "$runtime/keyring-data"; then
  rm -rf "$runtime"
  missing "the session keyring did not start"
fi
set +e
node "$here/run.mjs" "$build"
status=$?
kill "$keyring" 2>/dev/null
rm -rf "$runtime"
exit $status
