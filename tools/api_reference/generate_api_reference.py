#!/usr/bin/env python3
"""Writes the script API reference (Markdown) from the binding sources.

Reads the packages listed by $pfile in the root package, in that order, the methods registered by hand in
the script glue, the phase globals of the application, the module tables (module_tables.py), and the prose
sections kept next to this script. Comments directly above a class, method or constant become its
description. A declaration it cannot read is an error, so a package the reference does not understand fails
the build. With --luacheck it also writes the scripts' luacheck configuration from the same model
(luacheck_config.py).
"""
import argparse
import os
import re
import sys

import luacheck_config
import module_tables

VALUE_KINDS = {
    'Point': 'point table', 'Size': 'size table', 'Rect': 'rect table', 'RelSize': 'relative size table',
    'RelPosition': 'relative position table', 'Color3B': 'Color3B', 'Color4B': 'Color4B', 'Color4F': 'Color4F',
    'BlendFunc': 'BlendFunc', 'GLubyte': 'number (0-255)', 'ScriptHandler': 'function', 'ActionList': 'array of actions',
    'SpriteFrameList': 'array of SpriteFrame', 'MenuItemList': 'array of MenuItem', 'lua_Object': 'any value',
    'std::string': 'string', 'string': 'string', 'char*': 'string', 'bool': 'boolean', 'void': '',
}
NUMBERS = {'int', 'unsigned', 'unsigned int', 'float', 'double', 'long', 'short', 'unsigned char', 'char',
           'unsigned short', 'unsigned long', 'long long', 'size_t', 'GLenum', 'GLuint', 'GLint', 'GLfloat'}


class Error(Exception):
    pass


def kind_of(ctype):
    t = re.sub(r'\b(const|tolua_readonly)\b', '', ctype).replace('&', '').strip()
    t = re.sub(r'\s+', ' ', t).replace(' *', '*')
    if t in VALUE_KINDS:
        return VALUE_KINDS[t]
    if t in NUMBERS:
        return 'number'
    if t.endswith('*'):
        return t[:-1].split('::')[-1]
    return t.split('::')[-1]


def split_arguments(text):
    parts, depth, current = [], 0, ''
    for ch in text:
        if ch in '<(':
            depth += 1
        elif ch in '>)':
            depth -= 1
        if ch == ',' and depth == 0:
            parts.append(current)
            current = ''
        else:
            current += ch
    if current.strip():
        parts.append(current)
    # tolua++ passes the Lua state itself; scripts do not see it.
    return [p.strip() for p in parts if p.strip() and p.strip() != 'void' and not p.strip().startswith('lua_State')]


def describe_argument(arg):
    default = None
    if '=' in arg:
        arg, default = [s.strip() for s in arg.split('=', 1)]
    m = re.match(r'^(.*?)([A-Za-z_]\w*)$', arg.strip())
    if m and m.group(1).strip():
        ctype, name = m.group(1).strip(), m.group(2)
    else:
        ctype, name = arg.strip(), ''
    text = (name + ': ' if name else '') + kind_of(ctype)
    if default is not None:
        text += ' = ' + default
    return text


METHOD = re.compile(r'^(?P<static>static\s+)?(?P<outside>tolua_outside\s+)?(?P<virtual>virtual\s+)?'
                    r'(?P<ret>[\w:<>\s\*&]*?[\s\*&])?(?P<cname>~?[\w:]+)\s*(@\s*(?P<lname>[\w.]+)\s*)?'
                    r'\((?P<args>.*)\)\s*(const\s*)?;$')
FIELD = re.compile(r'^(?P<type>[\w:<>\s\*&]+?[\s\*&])(?P<name>\w+)(\s*@\s*(?P<lname>\w+))?\s*;$')
CLASS = re.compile(r'^(class|struct)\s+(?P<name>\w+)\s*(:\s*(?P<bases>[^{]*))?\{\s*(?P<rest>.*)$')


def parse_package(path, model):
    comment = []
    current = None
    in_enum = None
    package_doc = None
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    number = 0
    while number < len(lines):
        line = lines[number].strip()
        number += 1
        where = '%s:%d' % (os.path.basename(path), number)
        # A declaration may continue on the next lines up to its semicolon.
        while current is not None and not line.startswith('//') and '(' in line and not line.endswith(';') \
                and number < len(lines):
            line += ' ' + lines[number].strip()
            number += 1
        if not line:
            comment = []
            continue
        if line.startswith('//'):
            comment.append(line[2:].strip())
            continue
        # The comment that opens a file describes the package, not its first declaration.
        if package_doc is None:
            package_doc = ' '.join(comment) if comment and number == len(comment) + 1 else ''
            if package_doc:
                comment = []
        if line.startswith('$['):
            # Lua code run at registration: its globals are documented by hand, not read here.
            while number < len(lines) and not lines[number].strip().startswith('$]'):
                number += 1
            number += 1
            comment = []
            continue
        if line.startswith('$') or line.startswith('typedef ') or line.startswith('#include'):
            comment = []
            continue
        define = re.match(r'^#define\s+(\w+)(\s+.*)?$', line)
        if define:
            model['constants'].append({'name': define.group(1), 'doc': ' '.join(comment)})
            comment = []
            continue
        one_line_enum = re.match(r'^enum\s*\w*\s*\{(.*)\}\s*;$', line)
        if one_line_enum:
            for name in one_line_enum.group(1).split(','):
                name = name.split('=')[0].strip()
                if name:
                    model['constants'].append({'name': name, 'doc': ' '.join(comment)})
            comment = []
            continue
        if in_enum is not None:
            if line.startswith('}'):
                in_enum = None
                comment = []
                continue
            for name in line.split(','):
                name = name.split('=')[0].strip()
                if name:
                    if not re.match(r'^\w+$', name):
                        raise Error('%s: cannot read the constant "%s"' % (where, name))
                    model['constants'].append({'name': name, 'doc': ' '.join(comment)})
            comment = []
            continue
        if re.match(r'^enum\s*\w*\s*\{\s*$', line):
            in_enum = []
            if comment:
                model['constant_groups'].append(' '.join(comment))
            comment = []
            continue
        if current is None:
            m = CLASS.match(line)
            if not m:
                raise Error('%s: expected a class, a struct or an enum: %s' % (where, line))
            bases = [b.strip().split()[-1] for b in (m.group('bases') or '').split(',') if b.strip()]
            current = {'name': m.group('name'), 'bases': bases, 'doc': ' '.join(comment), 'methods': [],
                       'fields': [], 'package': os.path.basename(path),
                       'package_doc': package_doc}
            package_doc = ''
            model['classes'].append(current)
            comment = []
            if m.group('rest').startswith('}'):
                current = None
            continue
        if line.startswith('}'):
            current = None
            comment = []
            continue
        m = METHOD.match(line)
        if m:
            cname = m.group('cname')
            lname = m.group('lname') or cname.split('::')[-1]
            ret = (m.group('ret') or '').strip()
            is_static = bool(m.group('static'))
            if cname == current['name']:
                for alias in ('new', 'new_local', '.call'):
                    current['methods'].append({'name': alias, 'args': split_arguments(m.group('args')),
                                               'result': current['name'], 'static': True,
                                               'doc': ' '.join(comment)})
                comment = []
                continue
            if cname == '~' + current['name']:
                lname, ret = 'delete', 'void'
            current['methods'].append({'name': lname, 'args': split_arguments(m.group('args')),
                                       'result': kind_of(ret) if ret else '', 'static': is_static,
                                       'doc': ' '.join(comment)})
            comment = []
            continue
        m = FIELD.match(line)
        if m:
            current['fields'].append({'name': m.group('lname') or m.group('name'), 'kind': kind_of(m.group('type')),
                                      'readonly': 'tolua_readonly' in m.group('type'), 'doc': ' '.join(comment)})
            comment = []
            continue
        raise Error('%s: cannot read the declaration: %s' % (where, line))
    if current is not None or in_enum is not None:
        raise Error('%s: a class or enum is not closed' % os.path.basename(path))


def read_packages(root):
    pkg_dir = os.path.dirname(root)
    names = []
    with open(root, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'^\s*\$pfile\s+"([^"]+)"', line)
            if m:
                names.append(m.group(1))
    model = {'classes': [], 'constants': [], 'constant_groups': []}
    for name in names:
        parse_package(os.path.join(pkg_dir, name), model)
    return model


def add_hand_written(model, glue_path):
    with open(glue_path, encoding='utf-8') as f:
        glue = f.read()
    classes = {c['name']: c for c in model['classes']}
    constructible = []
    table = re.search(r'kConstructibleClasses\[\]\s*=\s*\{(.*?)\n\};', glue, re.S)
    if table:
        constructible = re.findall(r'\{\s*"(\w+)"', table.group(1))
    docs = {
        'new': 'Makes an object; the scene that it is added to owns it.',
        'new_local': 'Makes an object that the Lua garbage collector destroys with its value.',
        '.call': 'Calling the class table, `Class()`: as `new_local`.',
        'delete': 'Removes a node from its parent and drops the script\'s holds on the object, which goes '
                  'when nothing else holds it; a nil object is ignored.',
        'getPosition': 'The position as two numbers, x and y (`getPositionLua` gives a point table).',
        'getStringFromFile': 'The whole content of a file as a string (empty when it cannot be read).',
    }
    results = {'getPosition': 'number, number', 'getStringFromFile': 'string', 'delete': ''}
    args = {'getStringFromFile': ['file: string']}

    def add(class_name, method):
        if class_name not in classes:
            raise Error('%s: hand-written method %s of an unknown class %s' % (glue_path, method, class_name))
        c = classes[class_name]
        static = method in ('new', 'new_local', '.call')
        entry = {'name': method, 'args': args.get(method, []),
                 'result': results.get(method, class_name if static else ''), 'static': static,
                 'doc': docs.get(method, ''), 'hand_written': True}
        c['methods'] = [m for m in c['methods'] if not (m['name'] == method and m.get('hand_written'))]
        c['methods'].append(entry)

    for m in re.finditer(r'setClassField\(L,\s*("(\w+)"|name),\s*"([\w.]+)"', glue):
        method = m.group(3)
        if method == '.collector':
            continue
        if m.group(2):
            add(m.group(2), method)
        else:
            for name in constructible:
                add(name, method)


def add_value_objects(model, path):
    """The colour and blend classes and the blend-factor constants registered by hand."""
    with open(path, encoding='utf-8') as f:
        text = f.read()
    found = re.findall(r'registerClass<(\w+)>\(L,\s*\{(.*?)\}\);', text, re.S)
    if not found:
        raise Error('%s: no value classes found' % path)
    for name, body in found:
        fields = re.findall(r'\{"(\w+)",\s*accessors<\w+,\s*(\w+)', body)
        field_kind = 'number (0-255)' if fields and fields[0][1] == 'uint8_t' else 'number'
        field_args = ['%s: %s = 0' % (field, field_kind) for field, _ in fields]
        methods = [{'name': alias, 'args': field_args, 'result': name, 'static': True, 'hand_written': True,
                    'doc': doc} for alias, doc in (
                        ('new', 'Makes a value from its fields in this order.'),
                        ('new_local', 'As `new`; the Lua garbage collector destroys it with its value.'),
                        ('.call', 'Calling the class table, `%s(...)`: as `new_local`.' % name))]
        methods.append({'name': 'delete', 'args': [], 'result': '', 'static': False, 'hand_written': True,
                        'doc': 'Destroys the value now; a nil value is ignored.'})
        model['classes'].append({'name': name, 'bases': [], 'package': os.path.basename(path), 'package_doc': '',
                                 'doc': 'A value object; accepted wherever the table form is.',
                                 'fields': [{'name': field, 'kind': field_kind, 'readonly': False, 'doc': ''}
                                            for field, _ in fields],
                                 'methods': methods})
    factors = re.search(r'kBlendFactors\[\]\s*=\s*\{(.*?)\n\s*\};', text, re.S)
    if factors:
        model['constant_groups'].append('Blend factors for `BlendFunc` (their OpenGL values): %s.' % ', '.join(
            '`%s`' % n for n in re.findall(r'\{"(\w+)"', factors.group(1))))
        for n in re.findall(r'\{"(\w+)"', factors.group(1)):
            model['constants'].append({'name': n, 'doc': 'blend factor', 'value': True})


# Globals the script host itself sets in every state: (name, kind).
HOST_GLOBALS = [
    ('Log', 'function(text): writes a log line'),
    ('_ErrorHandler', 'function(message): the message handler of every protected call'),
]


def read_globals(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    return re.findall(r'\{"(\w+)",\s*Phase::(\w+),', text)


def cell(text):
    return text.replace('|', '\\|').replace('\n', ' ')


def write(model, globals_, modules, prose_dir, out):
    classes = model['classes']
    lines = []
    emit = lines.append

    def prose(name):
        with open(os.path.join(prose_dir, name), encoding='utf-8') as f:
            lines.extend(f.read().rstrip('\n').split('\n'))
        emit('')

    emit('# Script API reference')
    emit('')
    emit('Generated by tools/api_reference from the binding packages (bindings/pkg), the hand-written '
         'registrations (bindings/script_glue.cpp), the phase globals (app/patch_scene.cpp) and the module '
         'tables\' registrations (bindings/sdk_module.cpp, bindings/device_services.cpp, bridge/ad_tracking.cpp). '
         'Do not edit: change the sources and rebuild.')
    emit('')
    emit('Contents: [Conventions](#conventions) · [Lifecycle functions](#lifecycle-functions) · '
         '[Globals](#globals) · [Module tables](#module-tables) · [Value tables](#value-tables) · '
         '[Constants](#constants) · [Classes](#classes)')
    emit('')
    prose('conventions.md')
    emit('## Globals')
    emit('')
    emit('Functions and tables the application sets in each phase\'s Lua state, besides the classes.')
    emit('')
    emit('| global | phase | kind |')
    emit('|---|---|---|')
    for name, kind in HOST_GLOBALS:
        emit('| `%s` | patch and game | %s |' % (name, kind))
    phase_names = {'Both': 'patch and game', 'Patch': 'patch', 'Game': 'game'}
    for name, phase in globals_:
        kind = 'table, for the scripts\' own use' if name == 'App' else 'function'
        emit('| `%s` | %s | %s |' % (name, phase_names.get(phase, phase), kind))
    emit('')
    with open(os.path.join(prose_dir, 'module_tables.md'), encoding='utf-8') as f:
        lines.extend(module_tables.render(modules, f.read().rstrip('\n').split('\n')))
    prose('value_tables.md')
    emit('## Constants')
    emit('')
    for group in model['constant_groups']:
        emit(group)
        emit('')
    emit('Global numbers; the event codes and modes are numbered from 0 in this order within their group:')
    emit('')
    emit('| constant | meaning |')
    emit('|---|---|')
    for constant in model['constants']:
        emit('| `%s` | %s |' % (constant['name'], cell(constant['doc'])))
    emit('')
    emit('## Classes')
    emit('')
    emit('Each class is a global table. Class-level functions are called on the table (`Sprite:create(...)`), '
         'member functions on an object (`sprite:setOpacity(128)`). A class reaches its base\'s functions. '
         'Names listed twice are overloads: the form listed last checks the kinds and count of its arguments '
         'and hands any other call to the form before it.')
    emit('')
    emit(' · '.join('[%s](#class-%s)' % (c['name'], c['name'].lower()) for c in classes))
    emit('')
    for c in classes:
        emit('### Class %s' % c['name'])
        emit('')
        if c['package_doc']:
            emit('*%s: %s*' % (c['package'], c['package_doc']))
            emit('')
        base = c['bases'][0] if c['bases'] else 'none'
        emit('Base: %s.' % ('`%s`' % base if base != 'none' else 'none'))
        if len(c['bases']) > 1:
            emit('Also reached through the read-only fields %s (its other bases).'
                 % ', '.join('`__%s__`' % b for b in c['bases'][1:]))
        emit('')
        if c['doc']:
            emit(c['doc'])
            emit('')
        if c['fields']:
            emit('| field | kind | |')
            emit('|---|---|---|')
            for f in c['fields']:
                emit('| `%s` | %s | %s |' % (f['name'], f['kind'], cell(f['doc'] or ('read-only' if f['readonly'] else ''))))
            emit('')
        if c['methods']:
            emit('| method | called on | arguments | result | |')
            emit('|---|---|---|---|---|')
            for m in c['methods']:
                arguments = ', '.join(describe_argument(a) for a in m['args']) if not m.get('hand_written') else ', '.join(m['args'])
                emit('| `%s` | %s | %s | %s | %s |' % (m['name'], 'class' if m['static'] else 'object', cell(arguments),
                                                       cell(m['result'] or '-'), cell(m['doc'])))
            emit('')
    text = '\n'.join(lines).rstrip('\n') + '\n'
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, out)



def signature_argument(arg, hand_written):
    """One argument as {name, kind, default}; kind is the reference's own kind text."""
    if hand_written:
        name, kind = [part.strip() for part in arg.split(':', 1)]
        default = None
        if '=' in kind:
            kind, default = [part.strip() for part in kind.split('=', 1)]
        return {'name': name, 'kind': kind, 'default': default}
    default = None
    if '=' in arg:
        arg, default = [part.strip() for part in arg.split('=', 1)]
    m = re.match(r'^(.*?)([A-Za-z_]\w*)$', arg.strip())
    ctype, name = (m.group(1).strip(), m.group(2)) if m and m.group(1).strip() else (arg.strip(), '')
    return {'name': name, 'kind': kind_of(ctype), 'default': default}


def write_signatures(model, out):
    """The machine-readable form of the classes, for tests that call every method with fitting arguments."""
    import json
    classes = []
    for c in model['classes']:
        classes.append({
            'name': c['name'], 'bases': c['bases'], 'package': c['package'],
            'fields': [{'name': f['name'], 'kind': f['kind'], 'readonly': f['readonly']} for f in c['fields']],
            'methods': [{'name': m['name'], 'static': m['static'], 'result': m['result'],
                         'hand_written': bool(m.get('hand_written')),
                         'args': [signature_argument(a, m.get('hand_written')) for a in m['args']]}
                        for m in c['methods']]})
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        json.dump({'classes': classes}, f, indent=1, sort_keys=True)
        f.write('\n')
    os.replace(tmp, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--package', required=True, help='the root package (script_api.pkg)')
    parser.add_argument('--glue', required=True, help='the hand-written registrations (script_glue.cpp)')
    parser.add_argument('--values', required=True, help='the value objects (value_objects.cpp)')
    parser.add_argument('--globals', required=True, help='the phase globals (patch_scene.cpp)')
    parser.add_argument('--sdk-module', required=True, help='the publisher SDK module (sdk_module.cpp)')
    parser.add_argument('--sdk-header', action='append', required=True, help='a header of the SDK functions it binds')
    parser.add_argument('--sdk-records', required=True, help='the SDK record types (records.h)')
    parser.add_argument('--device-services', required=True, help='the device-services module (device_services.cpp)')
    parser.add_argument('--device-header', required=True, help='the device-services bridge (vesk_friends.h)')
    parser.add_argument('--lua-module', action='append', default=[], nargs=2, metavar=('SOURCE', 'HEADER'),
                        help='a source of luaL_register modules and the header of the functions they call')
    parser.add_argument('--luacheck', help='also write the luacheck configuration of the scripts here')
    parser.add_argument('--output', required=True)
    parser.add_argument('--signatures',
                        help='also write every class, field and method with its argument kinds as JSON')
    options = parser.parse_args()
    try:
        model = read_packages(options.package)
        add_hand_written(model, options.glue)
        add_value_objects(model, options.values)
        globals_ = read_globals(options.globals)
        if not globals_:
            raise Error('%s: no phase globals found' % options.globals)
        prose_dir = os.path.dirname(os.path.abspath(__file__))
        # The binding runtime's table comes with the tolua++ library: its functions are described by hand.
        modules = module_tables.read_modules(options.sdk_module, options.sdk_header, options.sdk_records,
                                             options.device_services, options.device_header, options.lua_module,
                                             [('tolua', os.path.join(prose_dir, 'tolua_table.md'))])
        write(model, globals_, modules, prose_dir, options.output)
        if options.luacheck:
            luacheck_config.write(options.luacheck, [c['name'] for c in model['classes']],
                                  [c['name'] for c in model['constants']], globals_,
                                  [name for name, _ in HOST_GLOBALS], modules,
                                  luacheck_config.lifecycle_functions(os.path.join(prose_dir, 'conventions.md')))
        if options.signatures:
            write_signatures(model, options.signatures)
    except (Error, module_tables.Error, luacheck_config.Error, OSError) as error:
        print('api reference: %s' % error, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
