#!/usr/bin/env bash
# Main job: installs what is missing, builds (the sample package and patch set too), serves the patch set from
# the test patch server on 127.0.0.1 and plays the sample headless against it, reproducibly (a fixed frame
# time, the patch phase in lock-step with the patch run), driven by sample/events.txt: the patch phase
# downloads the patched files, the game phase shows every subsystem, a script error goes round (report,
# message box, the patch scene again, which uploads the dump) and the run ends in a native crash, whose dump
# the next start uploads. Screenshots go to out/screenshots, the logs to out/game.log and out/next-start.log,
# what the server received to out/server/crash; build*/bin/showcase-check checks them (test.sh runs it).
#
#   ./run.sh [--build-dir DIR] [more game-run options for the main run]
#
# --build-dir plays with the build in DIR, configured elsewhere (test.sh passes build-test), building only
# the targets the runs need there; by default run.sh configures and builds its own build/ without tests.
set -euo pipefail
cd "$(dirname "$0")"
build=build
if [ "${1:-}" = --build-dir ]; then
  build="${2:?run.sh: --build-dir needs a folder}"
  shift 2
  [ -f "$build/CMakeCache.txt" ] || { echo "run.sh: $build is not a configured build folder" >&2; exit 2; }
  cmake --build "$build" -j"$(nproc)" --target game java_classes host_classes sample_package
else
  ./scripts/install-deps
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAME_BUILD_TESTS=OFF -DGAME_BUILD_BENCH=OFF
  cmake --build build -j"$(nproc)"
fi
# A fresh device every time, so every run downloads the patch.
rm -rf out/screenshots out/data out/server out/game.log out/next-start.log
mkdir -p out/server

# The server picks a free port and writes it to the port file; it stops with this script, however it ends.
python3 tests/patch_server/patch_server.py --root "$build/sample/patchset" --port-file out/server/port \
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
router="$server_url/router/version.php"

# The main run, frames at a fixed 1/30 s (frame numbers as in sample/events.txt, which tells what happens
# when). The device services take the gallery's photo from the build's sample/gallery, and the publisher
# SDK's guest login answers with the player name given here. One script error is expected (the "Test
# error" button); the last event crashes the process natively, so the run ends there, without exit 0. The
# JVM's own report of that crash goes beside the log, with no core file.
status=0
GAME_RUN_JVM_OPTIONS="-Dveskfriends.photos=$build/sample/gallery -XX:ErrorFile=out/jvm-crash.log -XX:-CreateCoredumpOnCrash" \
VESKSDK_PLAYER_NAME=Mira \
"$build/bin/game-run" --package "$build/sample/game.apk" --data out/data --router "$router" \
  --size 1280x720 --frames 540 --dt 0.0333 --screenshots out/screenshots --every 5 --events sample/events.txt \
  --expect-script-errors 1 "$@" >out/game.log 2>&1 || status=$?
# A crash ends the JVM with a non-zero code of its own; 3 is the runner's for unexpected script errors.
if [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || grep -q '^game-run: [0-9]* frames rendered$' out/game.log \
   || ! grep -q '^game-run: frame [0-9]*: crash null-write$' out/game.log; then
  tail -n 40 out/game.log >&2
  echo "run.sh: the main run ended with exit code $status, not in its native crash" >&2
  exit 1
fi
echo "screenshots: $(ls out/screenshots | wc -l) in out/screenshots"
echo "the patch phase: $(grep -E '^patch: ' out/game.log | tr '\n' ';')"
echo "the tap: $(grep -m1 'game: tapped character' out/game.log || echo 'no character was tapped')"
echo "the menu: $(grep -E 'game: (hop|fade to|back from)' out/game.log | tr '\n' ';' || true)"
echo "the settings: $(grep -E 'settings: ' out/game.log | tr '\n' ';' || true)"
echo "the script error: $(grep -E -m1 '^\[LUA ERROR\]' out/game.log || echo 'none')"
echo "the crash: $(grep -E 'script errors before the crash|: crash null-write' out/game.log | tr '\n' ';')"
echo "left on the device: $(ls out/data/dumps | tr '\n' ' ')"

# The next start on the same device: its patch run reaches the server and uploads the native crash's dump.
"$build/bin/game-run" --package "$build/sample/game.apk" --data out/data --router "$router" \
  --size 640x360 --frames 60 --dt 0.0333 >out/next-start.log 2>&1 \
  || { tail -n 40 out/next-start.log >&2; echo "run.sh: the next start failed" >&2; exit 1; }
echo "left on the device after the next start: $(ls out/data/dumps | tr '\n' ' ')"
echo "the server received: $(cd out/server/crash && for upload in *; do
  printf '%s (%s) ' "$upload" "$(grep -a -o -m1 'filename="[^"]*"' "$upload/body" || echo 'a report')"; done)"
