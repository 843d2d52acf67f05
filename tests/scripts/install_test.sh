#!/usr/bin/env bash
# The install step puts the desktop entry and the icon it names where the
# desktop finds them. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
failures=0
check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

DESTDIR="$t" cmake --install "$build" --prefix /usr >"$t/install.log" 2>&1 || { cat "$t/install.log"; exit 1; }
desktop="$t/usr/share/applications/ai.vantorel.pellora.desktop"
check "the desktop entry is installed" test -f "$desktop"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
check "the desktop entry names an icon" test -n "$icon_name"
icon="$t/usr/share/icons/hicolor/scalable/apps/$icon_name.svg"
check "the icon it names is installed in the icon theme" test -f "$icon"
check "the icon is an SVG image" grep -q '<svg' "$icon"
check "the entry still opens pellora links" grep -qx 'MimeType=x-scheme-handler/pellora;' "$desktop"
if command -v desktop-file-validate >/dev/null; then
  check "the entry is valid" desktop-file-validate "$desktop"
fi
exit $((failures > 0))
