#!/usr/bin/env bash
# Installs the web UI's packages (npm ci) in UI_DIR (default ui/), only when
# they are missing or the lock file is newer than npm's record of the last
# install, the rule the CMake build uses too: a needless reinstall makes the
# build rebuild the UI and relink every program. Usage: ui_packages.sh [UI_DIR]
set -euo pipefail
ui=${1:-"$(dirname "$0")/../ui"}
installed=$ui/node_modules/.package-lock.json
[[ -f $ui/package-lock.json ]] || exit 0
if [[ ! -f $installed || $ui/package-lock.json -nt $installed ]]; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
