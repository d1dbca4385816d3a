#!/usr/bin/env python3
"""The project's libcurl requirement, configured alone: the machine's libcurl is accepted, and a libcurl
older than the transport rules need (headers saying 7.64.0) stops the configure step with a clear message."""
import argparse
import os
import shutil
import subprocess
import sys


def configure(cmake, source, work, extra):
    shutil.rmtree(work, ignore_errors=True)
    command = [cmake, "-S", os.path.join(source, "tests", "cmake", "curl_probe"), "-B", work,
               "-DGAME_SOURCE_DIR=" + source] + extra
    return subprocess.run(command, capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    current = configure(args.cmake, args.source, os.path.join(args.work, "current"), [])
    if current.returncode != 0:
        print("the machine's libcurl was refused:\n" + current.stdout + current.stderr)
        return 1

    fake = os.path.join(args.work, "old-curl", "include", "curl")
    os.makedirs(fake, exist_ok=True)
    with open(os.path.join(fake, "curl.h"), "w") as out:
        out.write('#include "curlver.h"\n')
    with open(os.path.join(fake, "curlver.h"), "w") as out:
        out.write('#define LIBCURL_VERSION "7.64.0"\n')
    library = os.path.join(args.work, "old-curl", "libcurl.so")
    open(library, "w").close()
    old = configure(args.cmake, args.source, os.path.join(args.work, "old"),
                    ["-DCURL_NO_CURL_CMAKE=ON", "-DCURL_INCLUDE_DIR=" + os.path.dirname(fake),
                     "-DCURL_LIBRARY=" + library])
    text = old.stdout + old.stderr
    if old.returncode == 0 or "7.64.0" not in text or "7.85" not in text:
        print("an old libcurl was not refused at configure time:\n" + text)
        return 1
    print("libcurl 7.64.0 refused at configure time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
