#!/usr/bin/env bash
# Installs what is missing, builds Pellora and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLORA_TESTS=OFF
cmake --build build/release
exec build/release/pellora "$@"
