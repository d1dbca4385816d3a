#!/usr/bin/env python3
"""A real script debugger session over loopback: bin/game-run plays a package whose main.lua has a function
called every frame, with the debugger's listener on a free port; bin/script-debug attaches,
stops at a breakpoint in that function, shows the stack, evaluates a local and an expression, steps to the
next line, continues to the next stop and detaches; the game then runs on to its last frame.

    script_debug_session_test.py --game-run BIN/game-run --client BIN/script-debug --socket-module FILE
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import zipfile

FRAMES = 240  # in real time: 8 s of game, time enough to attach; the game stands still while stopped
SECONDS = 120  # the bound of each process

PATCH_SCENE = "function Update(dt) return 1 end\n"
# The line numbers matter: the session stops at line 6 and steps to line 7.
MAIN = """-- The game phase: Update, which the patch scene calls every frame, counts the frames.
local frames = 0
function Update(dt)
    frames = frames + 1
    local doubled = frames * 2
    Last = doubled
    return 0
end
"""
COMMANDS = """# breaks in the function called every frame
break main.lua 6
continue
stack
eval doubled
eval doubled == frames * 2
step
continue
detach
"""
# The chunk may be named "main" (shown as main.lua) or "@script/main.lua".
FILE = r"(?:script/)?main\.lua"
EXPECTED = [
    r"attached to the game on 127\.0\.0\.1:\d+",
    r"> break main\.lua 6", r"breakpoint at main\.lua:6",
    r"> continue", r"running", r"stopped %s:6" % FILE,
    r"> stack", r"#0 %s:6 in function <%s:3>" % (FILE, FILE),
    r"> eval doubled", r"\d*[02468]",
    r"> eval doubled == frames \* 2", r"true",
    r"> step", r"running", r"stopped %s:7" % FILE,
    r"> continue", r"running", r"stopped %s:6" % FILE,
    r"> detach", r"detached",
]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def lines_in_order(text, patterns):
    """The first pattern that does not match a whole line after the previous one's, or None."""
    lines = text.splitlines()
    at = 0
    for pattern in patterns:
        while at < len(lines) and not re.fullmatch(pattern, lines[at]):
            at += 1
        if at == len(lines):
            return pattern
        at += 1
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--game-run", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--socket-module", required=True, help="the sample's script/Network/socket.lua")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="script-debug-session-")
    try:
        package = os.path.join(work, "debugged.apk")
        with zipfile.ZipFile(package, "w") as zip_file:
            zip_file.writestr("assets/script/PatchScene.lua", PATCH_SCENE)
            zip_file.writestr("assets/script/main.lua", MAIN)
            zip_file.write(args.socket_module, "assets/script/Network/socket.lua")
        commands = os.path.join(work, "commands.txt")
        with open(commands, "w", encoding="utf-8") as stream:
            stream.write(COMMANDS)

        port = free_port()
        env = dict(os.environ, GAME_SCRIPT_DEBUGGER="1", GAME_SCRIPT_DEBUGGER_PORT=str(port))
        env.setdefault("GAME_RUN_JVM_OPTIONS", "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC")
        game_log = os.path.join(work, "game.log")
        with open(game_log, "wb") as log:
            game = subprocess.Popen(
                [args.game_run, "--package", package, "--data", os.path.join(work, "data"), "--frames",
                 str(FRAMES), "--size", "320x180", "--router", "http://router.example/patches"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env)
            try:
                client = subprocess.run(
                    [sys.executable, args.client, "--port", str(port), "--commands", commands,
                     "--connect-seconds", "60", "--wait-seconds", "60"],
                    stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=SECONDS)
                game_code = game.wait(timeout=SECONDS)
            finally:
                if game.poll() is None:
                    game.kill()
                    game.wait()
        with open(game_log, encoding="utf-8", errors="replace") as log:
            game_out = log.read()

        failures = []
        if client.returncode != 0:
            failures.append("the client exited with %d" % client.returncode)
        missing = lines_in_order(client.stdout, EXPECTED)
        if missing:
            failures.append("the client's output lacks a line matching %r (or has it out of order)" % missing)
        if game_code != 0:
            failures.append("game-run exited with %d" % game_code)
        missing = lines_in_order(game_out, [
            r"script debugger: listening on 127\.0\.0\.1:%d" % port, r"script debugger: attached",
            r"script debugger: detached", r"game-run: %d frames rendered" % FRAMES, r"game-run: script errors: 0"])
        if missing:
            failures.append("the game's log lacks a line matching %r (or has it out of order)" % missing)
        if failures:
            print("\n".join(failures))
            print("--- client output\n%s--- client errors\n%s--- game output\n%s" %
                  (client.stdout, client.stderr, game_out))
            return 1
        print(client.stdout)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
