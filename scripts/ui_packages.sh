#!/usr/bin/env bash
# Installs the web UI's packages (npm ci) in UI_DIR (default ui/), only when
# they are missing or the lock file is newer than npm's record of the last
# install; the CMake build runs it too, so a fresh build folder does not
# reinstall what another one installed: a needless reinstall makes the build
# rebuild the UI and relink every program. Usage: ui_packages.sh [UI_DIR]
set -euo pipefail
ui=${1:-"$(dirname "$0")/../ui"}
installed=$ui/node_modules/.package-lock.json
[[ -f $ui/package-lock.json ]] || exit 0
# Build folders share ui/node_modules: one install at a time, and a build that
# waited for another's install finds it done.
exec 9<"$ui"
flock 9
if [[ ! -f $installed || $ui/package-lock.json -nt $installed ]]; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
