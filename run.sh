#!/usr/bin/env bash
# Main job: installs what is missing, builds (the sample package too), and plays the sample headless,
# writing screenshots to out/screenshots.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAME_BUILD_TESTS=OFF -DGAME_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)"
rm -rf out/screenshots
# 150 frames at 30 a second: the patch phase (the patch run's outcome shows for 2 seconds when the
# router cannot be reached), then the game phase.
build/bin/game-run --package build/sample/game.apk --data out/data --size 1280x720 --frames 150 --dt 0.0333333 \
  --screenshots out/screenshots --every 30 "$@"
echo "screenshots: $(ls out/screenshots | tr '\n' ' ')"
