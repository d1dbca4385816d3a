#!/usr/bin/env python3
"""libgame.so exports its JNI entry points and nothing else (`nm -D --defined-only`)."""
import re
import subprocess
import sys

ALLOWED = re.compile(r"^(Java_\w+|JNI_OnLoad|JNI_OnUnload)$")


def main():
    library = sys.argv[1]
    output = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True, check=True).stdout
    symbols = [line.split()[-1] for line in output.splitlines() if line.strip()]
    # Version nodes appear as absolute symbols of their own.
    symbols = [s for s in symbols if not s.startswith("@")]
    unexpected = [s for s in symbols if not ALLOWED.match(s)]
    jni = [s for s in symbols if s.startswith("Java_")]
    print("%d exported symbols, %d of them JNI methods" % (len(symbols), len(jni)))
    for symbol in unexpected[:50]:
        print("unexpected export:", symbol)
    if unexpected:
        print("%d unexpected exports" % len(unexpected))
        return 1
    if "JNI_OnLoad" not in symbols or not jni:
        print("the JNI entry points are missing")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
