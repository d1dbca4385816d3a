#!/usr/bin/env bash
# Builds and runs every test twice: an optimised build with debug information (build-test), followed by the
# main job (run.sh) on that build and its showcase checks, then a Debug
# build with AddressSanitizer and UndefinedBehaviorSanitizer (build-test-asan), where faults such as
# heap corruption or a one-definition-rule clash show that an optimised build can hide. Installs what
# is missing first. Extra arguments go to both configure steps.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
jobs="$(nproc)"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs" --timeout 600)
# The main job on the same build (run.sh builds only the targets its runs need there), then its checks: one
# line a check of the screenshots, the log and what the server received.
./run.sh --build-dir build-test
build-test/bin/showcase-check out/screenshots out/game.log out/server/crash

# This leg also counts the lines of the generated bindings that the tests run (scripts/binding-coverage).
cmake -S . -B build-test-asan -DCMAKE_BUILD_TYPE=Debug -DGAME_SANITIZE=ON -DGAME_COVERAGE=ON "$@"
cmake --build build-test-asan -j"$jobs"
./scripts/binding-coverage --reset build-test-asan
# Leak checking stays off: this toolchain's LeakSanitizer misreads the dynamic thread-local storage of
# Mesa's dynamically loaded GL driver and crashes in its own tracer at exit, depending on memory layout.
(cd build-test-asan && ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  ctest --output-on-failure -j"$jobs" --timeout 900)
# Fails when fewer of those lines or functions ran than the thresholds in the script.
./scripts/binding-coverage build-test-asan
