#!/usr/bin/env python3
"""Installs the build into a fresh prefix, builds a consumer project against the exported package, runs it,
and plays the sample package for a few frames with the installed runner."""
import argparse
import os
import shutil
import subprocess
import sys


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        print("failed: %s\n%s%s" % (" ".join(command), result.stdout, result.stderr))
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--sanitize", action="store_true", help="the build is sanitized; so is the consumer")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    prefix = os.path.join(args.work, "prefix")
    consumer = os.path.join(args.work, "consumer")

    if run([args.cmake, "--install", args.build, "--prefix", prefix]).returncode != 0:
        return 1
    flags = ["-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined",
             "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"] if args.sanitize else []
    configure = run([args.cmake, "-S", os.path.join(args.source, "tests", "cmake", "consumer"), "-B", consumer,
                     "-DCMAKE_PREFIX_PATH=" + prefix] + flags)
    if configure.returncode != 0 or run([args.cmake, "--build", consumer]).returncode != 0:
        return 1
    program = run([os.path.join(consumer, "consumer")])
    if program.returncode != 0 or program.stdout.strip() != "ConsumerOS":
        print("the consumer did not run against the installed SDK: %r" % program.stdout)
        return 1

    with open(os.path.join(consumer, "runner_path.txt")) as f:
        runner = f.read().strip()
    if os.path.commonpath([runner, prefix]) != prefix:
        print("game::game-run points outside the prefix: " + runner)
        return 1
    data = os.path.join(args.work, "data")
    os.makedirs(data)
    played = run([runner, "--package", args.package, "--data", data, "--frames", "5", "--dt", "0.033",
                  "--size", "320x180"], timeout=120)
    if played.returncode != 0 or "5 frames rendered" not in played.stdout:
        print("the installed runner did not play the sample:\n" + played.stdout + played.stderr)
        return 1
    print("installed into %s; consumer and runner work" % prefix)
    return 0


if __name__ == "__main__":
    sys.exit(main())
