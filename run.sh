#!/usr/bin/env bash
# Main job: installs what is missing, builds (the sample package and patch set too), serves the patch set from
# the test patch server on 127.0.0.1 and plays the sample headless against it: the patch phase downloads the
# patched files, the game phase shows them. Screenshots go to out/screenshots.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAME_BUILD_TESTS=OFF -DGAME_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)"
# A fresh device every time, so every run downloads the patch.
rm -rf out/screenshots out/data out/server
mkdir -p out/server

# The server picks a free port and writes it to the port file; it stops with this script, however it ends.
python3 tests/patch_server/patch_server.py --root build/sample/patchset --port-file out/server/port \
  --crash-dir out/server/crash >/dev/null 2>out/server/log &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  [ -s out/server/port ] && break
  kill -0 "$server" 2>/dev/null || { echo "run.sh: the patch server did not start:" >&2; cat out/server/log >&2; exit 1; }
  sleep 0.05
done
[ -s out/server/port ] || { echo "run.sh: the patch server gave no port" >&2; exit 1; }
server_url="http://127.0.0.1:$(cat out/server/port)"
python3 sample/pace_patch_server.py --server "$server_url" --patch-set build/sample/patchset

# 510 frames in real time (17 seconds at 30 a second), since the downloads take real time: the patch phase
# (the progress bar filling, then "Up to date" for a second), then the game phase with the patched star and the
# characters, one of which sample/events.txt taps at frame 200; then its menu: a hop of the coin, a fade to the
# second scene and a slide back; then the settings dialog: its volume slider, its scrolling list, a tapped row
# and "Close". The device services take the gallery's photo from build/sample/gallery, and the publisher SDK's
# guest login answers with the player name given here.
GAME_RUN_JVM_OPTIONS="-Dveskfriends.photos=build/sample/gallery" VESKSDK_PLAYER_NAME=Mira \
build/bin/game-run --package build/sample/game.apk --data out/data --router "$server_url/router/version.php" \
  --size 1280x720 --frames 510 --screenshots out/screenshots --every 15 --events sample/events.txt "$@" \
  | tee out/game.log
echo "screenshots: $(ls out/screenshots | tr '\n' ' ')"
echo "the tap: $(grep -m1 'game: tapped character' out/game.log || echo 'no character was tapped')"
echo "the menu: $(grep -E 'game: (hop|fade to|back from)' out/game.log | tr '\n' ';' || true)"
echo "the settings: $(grep -E 'settings: ' out/game.log | tr '\n' ';' || true)"

# Crash reporting: a first run without a patch server raises a script error in the game phase (the dump and
# its Lua report stay on the device, since nothing can be uploaded); a second run on the same device uploads
# them when its patch run reaches the server. The server keeps what it received in out/server/crash.
rm -rf out/crash-data
GAME_SAMPLE_SCRIPT_ERROR_FRAME=5 build/bin/game-run --package build/sample/game.apk --data out/crash-data \
  --size 640x360 --frames 90 --dt 0.0333333 --allow-script-errors >out/server/crash-run-1.log
echo "crash run 1 left: $(ls out/crash-data/dumps | tr '\n' ' ')"
build/bin/game-run --package build/sample/game.apk --data out/crash-data --router "$server_url/router/version.php" \
  --size 640x360 --frames 60 >out/server/crash-run-2.log
echo "crash run 2 left: $(ls out/crash-data/dumps | tr '\n' ' ')"
echo "the server received: $(cd out/server/crash && ls | tr '\n' ' ')"

# A native crash: a run without a server crashes on the GL thread at frame 30 (a write through a null
# pointer, from --crash); its minidump (every thread's registers and stack) and report stay on the device,
# and the next run on the same device uploads them.
rm -rf out/native-crash-data
mkdir -p out/native-crash-data
GAME_RUN_JVM_OPTIONS="-XX:ErrorFile=out/native-crash-data/jvm-error.log -XX:-CreateCoredumpOnCrash" \
  build/bin/game-run --package build/sample/game.apk --data out/native-crash-data --size 640x360 --frames 60 \
  --dt 0.0333333 --crash null-write --crash-frame 30 >out/server/native-crash-run-1.log 2>&1 \
  && echo "run.sh: the crash run did not crash" >&2
echo "native crash run 1 left: $(ls out/native-crash-data/dumps | tr '\n' ' ')"
build/bin/game-run --package build/sample/game.apk --data out/native-crash-data \
  --router "$server_url/router/version.php" --size 640x360 --frames 60 >out/server/native-crash-run-2.log
echo "native crash run 2 left: $(ls out/native-crash-data/dumps | tr '\n' ' ')"
echo "the server received: $(cd out/server/crash && ls | tr '\n' ' ')"
