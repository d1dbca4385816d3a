#!/usr/bin/env python3
"""Compiles one-line probes against each library's include path: a header across a forbidden edge (or a
subsystem's private header) must not be found, an allowed one must compile."""
import argparse
import os
import subprocess
import sys
import tempfile

# (library, header, allowed). The graph: engine at the bottom; cipher, render, effects, bridge, widgets and
# patcher on it (patcher also on the SDK, effects also on render and widgets, widgets also on render and the
# patcher); crash on the patcher; bindings on render, effects, bridge and widgets; app on all.
CASES = [
    ("engine", "engine/node.h", True),
    ("engine", "format/printf_format.h", True),
    ("engine", "sdk/vesk_sdk.h", False),
    ("engine", "render/character/vesk_character.h", False),
    ("engine", "patcher/vesk_patcher.h", False),
    ("engine", "app/game_application.h", False),
    ("render", "render/object/vesk_object.h", True),
    ("render", "patcher/vesk_patcher.h", False),
    ("render", "bindings/script_api.h", False),
    ("render", "app/script_host.h", False),
    ("cipher", "cipher/packet_cipher.h", True),
    ("cipher", "patcher/vesk_patcher.h", False),
    ("bridge", "render/character/vesk_character.h", False),
    ("effects", "engine/actions_interval.h", True),
    ("effects", "render/object/vesk_object.h", True),
    ("render", "effects/glow.h", False),
    ("effects", "patcher/vesk_patcher.h", False),
    ("effects", "widgets/touch_node.h", True),
    ("effects", "bindings/script_api.h", False),
    ("widgets", "engine/node.h", True),
    ("widgets", "render/image/hit_mask.h", True),
    ("render", "widgets/hit_test_nodes.h", False),
    ("widgets", "effects/small_actions.h", False),
    ("widgets", "app/game_application.h", False),
    ("widgets", "patcher/curl_downloader.h", True),
    ("widgets", "patcher/transport_policy.h", True),
    ("widgets", "crash/crash_capture.h", False),
    ("patcher", "widgets/web_sprite.h", False),
    ("patcher", "sdk/vesk_sdk.h", True),
    ("patcher", "app/app_settings.h", False),
    ("patcher", "app/game_application.h", False),
    ("patcher", "crash/crash_capture.h", False),
    ("crash", "patcher/vesk_patcher.h", True),
    ("crash", "app/script_host.h", False),
    ("crash", "app/game_application.h", False),
    ("crash", "bindings/script_api.h", False),
    ("crash", "patch_downloader.h", False),  # the patcher's private header
    ("bindings", "render/character/vesk_character.h", True),
    ("bindings", "effects/small_actions.h", True),
    ("bindings", "widgets/stage_follow.h", True),
    ("bindings", "widgets/input_relays.h", True),
    ("bindings", "sdk/vesk_sdk.h", True),
    ("bindings", "app/script_host.h", False),
    ("bindings", "patcher/vesk_patcher.h", False),
    ("bindings", "crash/crash_capture.h", False),
    ("app", "crash/crash_capture.h", True),
    ("app", "patcher/patch_downloader.h", False),  # private headers are not on anyone's path
    ("app", "render/character/atlas_packer.h", False),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--library", action="append", default=[])
    args = parser.parse_args()
    paths = {}
    for item in args.library:
        name, _, dirs = item.partition("=")
        paths[name] = [d for d in dirs.split(":") if d]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for library, header, allowed in CASES:
            probe = os.path.join(work, "probe.cpp")
            with open(probe, "w") as out:
                out.write('#include "%s"\n' % header)
            command = [args.compiler, "-std=c++17", "-fsyntax-only"] + ["-I" + d for d in paths[library]] + [probe]
            result = subprocess.run(command, capture_output=True, text=True, cwd=work)
            missing = "No such file or directory" in result.stderr and header in result.stderr
            if allowed and result.returncode != 0:
                failures.append("%s may include %s, but it did not compile:\n%s" % (library, header, result.stderr))
            elif not allowed and not missing:
                failures.append("%s must not see %s, but %s" % (
                    library, header, "it compiled" if result.returncode == 0 else "it failed otherwise:\n" + result.stderr))
    for failure in failures:
        print(failure)
    print("%d of %d layering cases hold" % (len(CASES) - len(failures), len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
