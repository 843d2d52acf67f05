#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked keyring and
# fresh XDG folders, so tests never touch the user's own keyring or settings.
set -euo pipefail
if [[ "${PELLORA_IN_SESSION:-}" != 1 ]]; then
  exec dbus-run-session -- env PELLORA_IN_SESSION=1 "$0" "$@"
fi
root=$(mktemp -d /tmp/pellora-session-XXXXXX)
mkdir -p "$root/data" "$root/runtime" "$root/config" "$root/state" "$root/cache"
chmod 700 "$root/runtime"
export XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" XDG_CONFIG_HOME="$root/config" \
  XDG_STATE_HOME="$root/state" XDG_CACHE_HOME="$root/cache"
# shellcheck source=keyring.sh
source "$(dirname "$0")/keyring.sh"
start_keyring "$root/data" || true
set +e
"$@"
status=$?
kill $keyring 2>/dev/null
rm -rf "$root"
exit $status
