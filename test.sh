#!/usr/bin/env bash
# Builds and runs every test: installs what is missing, builds into build-test, runs ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build-test -j"$(nproc)"
cd build-test
ctest --output-on-failure -j"$(nproc)" --timeout 600
