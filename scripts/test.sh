#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test:
# the C++ tests (CTest), the UI tests (Vitest) and the end-to-end suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Warnings fail the CI build, so the build stays warning-free. It optimises as
# the Release build does (-O3), so the warnings only -O3 brings fail it too.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORA_TESTS=ON -DPELLORA_AUTOMATION=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O3 -g -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O3 -g -DNDEBUG"
cmake --build build/test
status=0
# A session bus and an unlocked keyring for the tests that use the keyring.
log=build/test/ctest-output.log
scripts/with-session.sh ctest --test-dir build/test --output-on-failure -j"$(nproc)" 2>&1 | tee "$log" ||
  status=1
# A test skipped for a facility this script installs (the keyring, bubblewrap)
# tested nothing: it fails the run unless PELLORA_ALLOW_SKIPS=1 says otherwise.
skipped=$(grep -c '(Skipped)' "$log" || true)
if [[ $skipped -gt 0 && "${PELLORA_ALLOW_SKIPS:-}" != 1 ]]; then
  echo "test.sh: $skipped test(s) skipped; set PELLORA_ALLOW_SKIPS=1 to allow skips" >&2
  status=1
fi
if [[ -f ui/package.json ]]; then
  scripts/ui_tests.sh || status=1
fi
if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh build/test || status=1
fi
exit $status
