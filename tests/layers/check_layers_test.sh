#!/usr/bin/env bash
# The layer check on small trees: a clean one passes; a wrong-way include (in
# either form, or by a relative climb), GTK outside the shell, a loop of DEPS
# files and a folder without DEPS each fail with a line naming the file and
# the rule.
set -euo pipefail
check="$(dirname "$0")/../../scripts/check_layers.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
failures=0

tree() {
  rm -rf "$t/src"; mkdir -p "$t/src/platform" "$t/src/hub" "$t/src/shell"
  printf '# bottom\n' > "$t/src/platform/DEPS"
  printf 'platform\n' > "$t/src/hub/DEPS"
  printf 'platform\nhub\ngtk\n' > "$t/src/shell/DEPS"
  echo '#include "platform/text.hpp"' > "$t/src/hub/client.cpp"
  printf '#include <gtk/gtk.h>\n#include "hub/client.hpp"\n' > "$t/src/shell/window.cpp"
}

expect() {  # expect NAME WANTED-STATUS WANTED-TEXT
  local out status=0
  out=$("$check" "$t/src" 2>&1) || status=$?
  if [[ $status -ne $2 || $out != *"$3"* ]]; then
    echo "FAIL $1: status $status, output: $out"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

tree; expect "a clean tree passes" 0 ""
tree; echo '#include "hub/client.hpp"' >> "$t/src/platform/text.hpp"
expect "an include up the layers fails" 1 'src/platform/text.hpp:1: includes "hub/client.hpp" but src/platform/DEPS allows only: platform'
tree; echo '#include <hub/client.hpp>' >> "$t/src/platform/text.hpp"
expect "an angle-bracket include up the layers fails" 1 'src/platform/text.hpp:1: includes <hub/client.hpp> but src/platform/DEPS allows only: platform'
tree; echo '#include "../hub/client.hpp"' >> "$t/src/platform/text.hpp"
expect "a relative climb fails" 1 'src/platform/text.hpp:1: includes "../hub/client.hpp" with ".."'
tree; printf '#include <sys/wait.h>\n#include <nlohmann/json.hpp>\n' >> "$t/src/platform/text.hpp"
expect "system headers in angle brackets pass" 0 ""
tree; echo '#include <webkit2/webkit2.h>' >> "$t/src/hub/client.cpp"
expect "WebKit outside the shell fails" 1 'src/hub/client.cpp:2: includes <webkit2/webkit2.h> but only the shell may include GTK or WebKit'
tree; printf 'hub\n' >> "$t/src/platform/DEPS"
expect "a loop of DEPS files fails" 1 "include each other in a loop"
tree; rm "$t/src/hub/DEPS"
expect "a folder without DEPS fails" 1 "src/hub: no DEPS file"
exit $((failures > 0))
