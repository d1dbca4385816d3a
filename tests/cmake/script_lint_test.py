#!/usr/bin/env python3
"""Lint of the game scripts: luacheck with the configuration generated from the bindings.

`check` runs luacheck over the script folders and fails on any warning; a folder marked optional is
skipped while it does not exist. `self-check` shows that the configuration is what makes the difference:
a script using the engine's names, module fields, result callbacks and lifecycle functions passes, and
each kind of slip (an accidental global, a misspelt class or module function, a write to an engine table)
is reported.
"""
import argparse
import os
import subprocess
import sys
import tempfile

CLEAN = '''-- Uses what the bindings give, as a game script does.
local layer = Layer:create()
layer:addChild(Sprite:create("a.png"), kDragBegan)
VeskSDK.login(false, VeskAuthInfo.setGuest(""), function(_, _, name) Log(name) end, nil)
VeskFriends.OnSelectPhotoResult = function(ok) Log(tostring(ok)) end
App.score = partytrack and adbrix.getReferralKey() or VeskAuthType.GUEST
function Update() return Patcher_GetDataVersion() end
function applicationDidEnterBackground() end
'''

# (what slips, a script line, the warning luacheck gives)
SLIPS = [
    ('an accidental global', 'score = 1', "setting non-standard global variable 'score'"),
    ('a misspelt class', 'local s = Sprit:create("a.png") return s', "accessing undefined variable 'Sprit'"),
    ('a misspelt module function', 'VeskSDK.logn()', "accessing undefined field 'logn' of global 'VeskSDK'"),
    ('a misspelt callback field', 'VeskFriends.OnSelectPhoto = print',
     "setting undefined field 'OnSelectPhoto' of global 'VeskFriends'"),
    ('a write to a module function', 'VeskFriends.GetContactList = nil',
     "setting read-only field 'GetContactList' of global 'VeskFriends'"),
    ('a replaced class', 'Sprite = nil', "setting read-only global variable 'Sprite'"),
    ('the patch phase\'s function in a game script', 'local p = GetPatchProgress() return p',
     "accessing undefined variable 'GetPatchProgress'"),
]

# The patch-phase script: its own globals and those of both phases are clean, the game phase's are not.
PATCH_SCRIPT = 'function Update() local r = GetPatchProgress() Patcher_AcceptDownload() return r == "ok" and 1 or 0 end\n'
PATCH_SLIP = ('local v = Patcher_GetDataVersion() return v', "accessing undefined variable 'Patcher_GetDataVersion'")


def luacheck(tool, config, paths):
    if not os.path.isfile(tool):
        print('script lint: no luacheck at %s (Debian\'s lua-check; scripts/install-deps installs it)' % tool)
        sys.exit(1)
    return subprocess.run([tool, '--no-color', '--codes', '--config', config] + paths,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)


def check(options):
    paths = []
    for folder in options.folder:
        optional = folder.endswith('?')
        folder = os.path.join(options.source, folder.rstrip('?'))
        if os.path.isdir(folder):
            paths.append(folder)
        elif not optional:
            print('script lint: no folder %s' % folder)
            return 1
    found = luacheck(options.luacheck, options.config, paths)
    print(found.stdout)
    if found.returncode != 0:
        print('script lint: luacheck reported the warnings above (configuration %s)' % options.config)
        return 1
    if 'Total: 0 warnings / 0 errors' not in found.stdout or ' 0 files' in found.stdout:
        print('script lint: luacheck checked no script or gave no total')
        return 1
    return 0


def self_check(options):
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        def lint(text, name='script.lua'):
            path = os.path.join(work, name)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
            return luacheck(options.luacheck, options.config, [path])

        clean = lint(CLEAN)
        if clean.returncode != 0:
            print('a script using only the bindings is reported:\n%s' % clean.stdout)
            failures += 1
        for what, line, warning in SLIPS:
            found = lint(CLEAN + line + '\n')
            if found.returncode == 0 or warning not in found.stdout:
                print('%s ("%s") is not reported as "%s":\n%s' % (what, line, warning, found.stdout))
                failures += 1
        patch = lint(PATCH_SCRIPT, 'PatchScene.lua')
        if patch.returncode != 0:
            print('the patch-phase script using its own globals is reported:\n%s' % patch.stdout)
            failures += 1
        slip, warning = PATCH_SLIP
        found = lint(PATCH_SCRIPT + slip + '\n', 'PatchScene.lua')
        if found.returncode == 0 or warning not in found.stdout:
            print('the game phase\'s function in the patch script ("%s") is not reported:\n%s' % (slip, found.stdout))
            failures += 1
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('mode', choices=['check', 'self-check'])
    parser.add_argument('--luacheck', required=True)
    parser.add_argument('--config', required=True)
    parser.add_argument('--source', default='.')
    parser.add_argument('folder', nargs='*', help='a script folder below --source; "?" at the end: optional')
    options = parser.parse_intermixed_args()
    if not os.path.isfile(options.config):
        print('script lint: no configuration %s (the api_reference target writes it)' % options.config)
        return 1
    return check(options) if options.mode == 'check' else self_check(options)


if __name__ == '__main__':
    sys.exit(main())
