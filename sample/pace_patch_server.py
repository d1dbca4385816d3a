#!/usr/bin/env python3
"""Asks a running test patch server (tests/patch_server) to answer slowly for the sample patch set, so the patch
phase can be watched: the router and the list wait a moment, and every listed file arrives at a modest rate."""

import argparse
import gzip
import json
import os
import sys
import urllib.request

ANSWER_DELAY = 0.5    # seconds before the router's answer and before the list
FILE_DELAY = 0.3      # seconds before each content file
FILE_RATE = 6000      # bytes a second for each content file


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True, help="the server's address, e.g. http://127.0.0.1:PORT")
    parser.add_argument("--patch-set", required=True, help="the folder the server serves (router_answer.txt, files/)")
    parser.add_argument("--router-path", default="/router/version.php")
    args = parser.parse_args()

    with open(os.path.join(args.patch_set, "router_answer.txt"), encoding="utf-8") as f:
        answer = f.read().split("\n")
    if len(answer) < 3 or answer[0] != "ok":
        sys.exit("pace_patch_server: the patch set's router answer is not an \"ok\" answer")
    list_file = "crc_" + answer[2]
    faults = {args.router_path: {"delay": ANSWER_DELAY}, "/files/" + list_file: {"delay": ANSWER_DELAY}}
    with gzip.open(os.path.join(args.patch_set, "files", list_file), "rt", encoding="utf-8") as listed:
        for line in listed:
            name = line.rstrip("\n").split(",", 1)[0]
            if name:
                faults["/files/" + name] = {"delay": FILE_DELAY, "rate": FILE_RATE}

    request = urllib.request.Request(args.server + "/_control", data=json.dumps({"faults": faults}).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=10) as reply:
        if reply.status != 200:
            sys.exit("pace_patch_server: the server answered %d" % reply.status)


if __name__ == "__main__":
    main()
