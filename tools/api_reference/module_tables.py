"""The module tables of the script API, read from the sources that register them.

A module table is a global table of functions (and flags or numbers) that native code fills by hand rather
than through a binding package: the publisher SDK module `VeskSDK` and the tables its prelude script defines
(`VeskAuthType`, `VeskAuthInfo`, `ZephMessageType`), the device services `VeskFriends` with the `On...` fields
it calls back, and the ad-tracking modules `partytrack` and `adbrix`. Each entry's arguments and results come
from what it is bound to: an SDK function's declaration, or the Lua reads and pushes of the C function.
"""
import os
import re


class Error(Exception):
    pass


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def file_doc(text):
    """The comment that opens a source file, as one line."""
    lines = []
    for line in text.split('\n'):
        if not line.startswith('//'):
            break
        lines.append(line[2:].strip())
    return ' '.join(lines)


def comment_above(text, position):
    """The // comment lines directly above the line holding `position` (section rules "--- x ---" left out)."""
    start = text.rfind('\n', 0, position) + 1
    lines = text[:start].split('\n')[:-1]
    doc = []
    while lines and lines[-1].strip().startswith('//'):
        line = lines.pop().strip()[2:].strip()
        if line.startswith('---'):
            break
        doc.insert(0, line)
    return ' '.join(doc)


def split_top(text, separator=','):
    parts, depth, current = [], 0, ''
    for ch in text:
        if ch in '<({[':
            depth += 1
        elif ch in '>)}]':
            depth -= 1
        if ch == separator and depth == 0:
            parts.append(current.strip())
            current = ''
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


# ---- the publisher SDK: its declarations ----

SDK_KINDS = {
    'bool': 'boolean', 'int': 'integer', 'long long': 'int64', 'double': 'number', 'float': 'number',
    'Text': 'text', 'std::string': 'text', 'JsonString': 'JSON', 'VeskAuthInfo': 'credential',
    'VeskAuthType': 'auth type', 'ZephMessageType': 'message type', 'PlatformIdInfo': 'id table', 'void': '',
}


def sdk_kind(ctype, where):
    t = re.sub(r'\bconst\b', '', ctype).replace('&', '').strip()
    t = re.sub(r'\s+', ' ', t)
    if t.startswith('VeskSDK::'):
        t = t[len('VeskSDK::'):]
    if t not in SDK_KINDS:
        raise Error('%s: no script kind for the SDK type "%s"' % (where, ctype))
    return SDK_KINDS[t]


def sdk_parameter(parameter, where):
    """(name, C type) of one declared parameter; a bare type has no name."""
    bare = re.sub(r'\s+', ' ', re.sub(r'\bconst\b', '', parameter).replace('&', '').replace('*', '')).strip()
    if bare in SDK_KINDS or bare in ('char', 'unsigned', 'short', 'long'):
        return '', parameter.strip()
    m = re.match(r'^(.*?)\b([A-Za-z_]\w*)$', parameter.strip())
    if not m or not m.group(1).strip():
        return '', parameter.strip()
    return m.group(2), m.group(1).strip()


def read_sdk_declarations(paths):
    """Functions by qualified name ("login", "Zeph::init", "PlatformDependencies::getOSName") and the
    callback types ("LoginCallback" -> its parameters)."""
    functions, callbacks = {}, {}
    for path in paths:
        text = read(path)
        where = os.path.basename(path)
        for m in re.finditer(r'using\s+(\w+)\s*=\s*std::function<void\((.*?)\)>;', text, re.S):
            callbacks[m.group(1)] = [sdk_parameter(p, where) for p in split_top(m.group(2))]
        # Namespaces below VeskSDK qualify the names declared inside them.
        scopes = []
        for m in re.finditer(r'namespace\s+(\w+)\s*\{|\}\s*//\s*namespace\s+(\w+)|'
                             r'VESKSDK_API\s+(?P<ret>[\w:<>\s]+?)\s+(?P<name>\w+)\((?P<args>[^)]*)\)[^;]*;', text):
            if m.group(1):
                scopes.append(m.group(1))
            elif m.group(2):
                if scopes and scopes[-1] == m.group(2):
                    scopes.pop()
            else:
                qualified = '::'.join(scopes[1:] + [m.group('name')])
                params = [] if not m.group('args').strip() else \
                    [sdk_parameter(p, where) for p in split_top(m.group('args'))]
                functions[qualified] = {'result': m.group('ret').strip(), 'params': params,
                                        'doc': comment_above(text, m.start()), 'where': where}
    return functions, callbacks


def read_platform_ids(records_path):
    text = read(records_path)
    m = re.search(r'struct\s+PlatformIdInfo\s*\{(.*?)\};', text, re.S)
    if not m:
        raise Error('%s: no PlatformIdInfo record' % records_path)
    return re.findall(r'std::string\s+(\w+);', m.group(1))


def describe_sdk_parameter(name, ctype, callbacks, where):
    bare = re.sub(r'\bconst\b', '', ctype).replace('&', '').strip()
    if bare in callbacks:
        inner = ', '.join('%s: %s' % (n, sdk_kind(t, where)) if n else sdk_kind(t, where)
                          for n, t in callbacks[bare])
        kind = 'function(%s)' % inner
    else:
        kind = sdk_kind(ctype, where)
    return '%s: %s' % (name, kind) if name else kind


# ---- C functions that read their arguments from the Lua stack and push their results ----

# A reader call, its index argument, and the kind it takes. Helpers of a module (text(L, i) ...) are added
# from their own bodies.
READERS = {
    'lua_tostring': 'string', 'lua_tonumber': 'number', 'lua_tointeger': 'integer', 'lua_toboolean': 'boolean',
    'luaL_checkstring': 'string', 'luaL_checknumber': 'number', 'luaL_checkinteger': 'integer',
    'luaL_optstring': 'string or nil', 'luaL_optnumber': 'number or nil', 'luaL_optinteger': 'integer or nil',
}
REQUIRED = {'luaL_checkstring', 'luaL_checknumber', 'luaL_checkinteger'}
PUSHERS = {
    'lua_pushboolean': 'boolean', 'lua_pushstring': 'string', 'lua_pushlstring': 'string', 'lua_pushnumber': 'number',
    'lua_pushinteger': 'integer', 'pushText': 'string', 'pushOptionalText': 'string or nil',
}


def c_functions(text):
    """Lua C functions (and function templates) defined at file level: name -> (body, position)."""
    found = {}
    for m in re.finditer(r'^(?:template\s*<[^\n]*>\s*\n)?int\s+(\w+)\(lua_State\*\s*\w*\)\s*\{[ \t]*\n(.*?)^\}', text,
                         re.S | re.M):
        found[m.group(1)] = (m.group(2), m.start())
    for m in re.finditer(r'^int\s+(\w+)\(lua_State\*\s*\w*\)\s*\{\s*return\s+(.*?);\s*\}', text, re.M):
        found.setdefault(m.group(1), (m.group(2), m.start()))
    return found


def helper_readers(text):
    """One-line helpers of a module that read an argument: `const char* text(lua_State* L, int index) {...}`."""
    helpers = {}
    for m in re.finditer(r'^[\w\s\*]+?\b(\w+)\(lua_State\*\s*L,\s*int\s+index\)\s*\{(.*?)\}', text, re.M):
        for reader, kind in READERS.items():
            if re.search(r'\b%s\(L,\s*index\)' % reader, m.group(2)):
                helpers[m.group(1)] = kind
    return helpers


def calls(body):
    """(function name, [argument texts]) of every call in a function body, outer calls first."""
    found = []
    for m in re.finditer(r'\b(\w+)\(', body):
        depth, end = 1, m.end()
        while end < len(body) and depth:
            depth += {'(': 1, ')': -1}.get(body[end], 0)
            end += 1
        found.append((m.group(1), split_top(body[m.end():end - 1])))
    return found


def read_native_declarations(path):
    """Plain function declarations of a header: name -> ([parameter names of each overload], the comment
    above the first)."""
    text = read(path)
    natives = {}
    for m in re.finditer(r'^[\w:<>]+[\s\*&]+(\w+)\(([^)]*)\);', text, re.M):
        names = [re.match(r'^.*?(\w+)$', p.strip()).group(1) for p in split_top(m.group(2))]
        natives.setdefault(m.group(1), ([], comment_above(text, m.start())))[0].append(names)
    return natives


def argument_names(body, expression, natives):
    """Argument index -> the parameter name of the native function the body hands it to."""
    template = re.match(r'^\w+<(\w+)', expression)
    names = {}
    for name, args in calls(body):
        native = natives.get(name) or (natives.get(template.group(1)) if template and
                                       re.match(r'^[A-Z][a-z]+$', name) else None)
        if not native:
            continue
        # Overloads of the call's arity name an argument only when they agree on its name.
        overloads = [params for params in native[0] if len(params) == len(args)]
        for position, arg in enumerate(args):
            index = re.search(r'\(L,\s*(\d+)\)', arg)
            candidates = {params[position] for params in overloads}
            if index and len(candidates) == 1:
                names.setdefault(int(index.group(1)), candidates.pop())
    return names


def describe_c_function(body, readers, where, names=None):
    """The arguments and results of a Lua C function from its reads and pushes."""
    arguments = {}
    statements = split_top(body, ';')
    for statement in statements:
        for m in re.finditer(r'\b(%s)\(L,\s*(\d+)' % '|'.join(map(re.escape, readers)), statement):
            index = int(m.group(2))
            entry = arguments.setdefault(index, {'kinds': [], 'name': '', 'required': False})
            kind = readers[m.group(1)]
            if kind not in entry['kinds']:
                entry['kinds'].append(kind)
            entry['required'] |= m.group(1) in REQUIRED
            named = re.match(r'^\s*(?:const\s+)?[\w:]+\s*\*?\s*(\w+)\s*=', statement)
            if named and not entry['name']:
                entry['name'] = named.group(1)
            elif not entry['name'] and names and index in names:
                entry['name'] = names[index]
    if arguments and sorted(arguments) != list(range(1, max(arguments) + 1)):
        raise Error('%s: the arguments read are not 1..%d' % (where, max(arguments)))
    args = []
    for index in sorted(arguments):
        entry = arguments[index]
        kinds = [k for k in entry['kinds'] if not (k.endswith(' or nil') and len(entry['kinds']) > 1)]
        text = ' or '.join(kinds) + (' (required)' if entry['required'] else '')
        args.append('%s: %s' % (entry['name'], text) if entry['name'] else text)
    pushes = [PUSHERS[m.group(1)] for m in re.finditer(r'\b(%s)\(L,' % '|'.join(PUSHERS), body)]
    returns = [int(n) for n in re.findall(r'\breturn\s+(?:[^;]*,\s*)?(\d+)\s*;', body)]
    result = ', '.join(pushes[:max(returns)] if returns else [])
    if result and 0 in returns:
        result += ', or nothing'
    return args, result


def read_registrations(text, array):
    """(Lua name, C function or template expression) of a {"name", function} array."""
    m = re.search(r'\b%s\[\]\s*=\s*\{(.*?)\n\};' % re.escape(array), text, re.S)
    if not m:
        raise Error('no registration array %s' % array)
    entries = []
    for item in re.finditer(r'\{\s*"([\w.]+)",\s*((?:[^{}]|\{[^{}]*\})*?)\s*\},', m.group(1), re.S):
        entries.append((item.group(1), re.sub(r'\s+', ' ', item.group(2))))
    return entries


def c_function_entry(name, expression, functions, readers, text, where, natives=None):
    base = re.match(r'^(\w+)', expression).group(1)
    if base not in functions:
        raise Error('%s: %s is registered with %s, whose definition is not read' % (where, name, expression))
    body, position = functions[base]
    names = argument_names(body, expression, natives) if natives else None
    args, result = describe_c_function(body, readers, '%s: %s' % (where, name), names)
    doc = comment_above(text, position)
    if not doc and natives:
        called = re.match(r'^\w+<(\w+)', expression)
        called = called.group(1) if called else next((n for n, _ in calls(body) if n in natives), None)
        doc = natives[called][1] if called in natives else ''
    return {'name': name, 'args': args, 'result': result, 'doc': doc}


# ---- the modules ----

def read_sdk_module(module_path, header_paths, records_path):
    text = read(module_path)
    where = os.path.basename(module_path)
    declarations, callbacks = read_sdk_declarations(header_paths)
    ids = read_platform_ids(records_path)
    functions = c_functions(text)
    entries = []
    opener = re.search(r'int\s+luaopen_veskpublishsdk\(lua_State\*\s*L\)\s*\{(.*?)^\}', text, re.S | re.M)
    if not opener:
        raise Error('%s: no luaopen_veskpublishsdk' % where)
    for m in re.finditer(r'lua_pushcfunction\(L,\s*(\w+)\);\s*lua_setfield\(L,\s*-2,\s*"(\w+)"\)', opener.group(1)):
        entry = c_function_entry(m.group(2), m.group(1), functions, READERS, text, where)
        native = declarations.get(m.group(2))
        if native and native['doc']:
            entry['doc'] = native['doc']
        entries.append(entry)
    groups = re.findall(r'lua_pushcfunc_\w+\(L\);', opener.group(1))
    arrays = {}
    for m in re.finditer(r'int\s+(lua_pushcfunc_\w+)\(lua_State\*\s*L\)\s*\{\s*return\s+addEntries\(L,\s*(\w+)\)', text):
        arrays[m.group(1)] = m.group(2)
    macros = dict(re.findall(r'#define\s+(\w+_ENTRY)\(name\)\s*\{#name,\s*\w+<&VeskSDK::([\w:]*)name>\}', text))
    for group in groups:
        array = arrays.get(group[:-len('(L);')])
        if not array:
            raise Error('%s: %s adds no entry array that is read' % (where, group))
        listed = re.search(r'\b%s\[\]\s*=\s*\{(.*?)\n\};' % array, text, re.S)
        if not listed:
            raise Error('%s: no entry array %s' % (where, array))
        for item in split_top(listed.group(1)):
            item = re.sub(r'\s+', ' ', item)
            macro = re.match(r'^(\w+_ENTRY)\((\w+)\)$', item)
            bound = re.match(r'^\{"(\w+)", (\w+)<&VeskSDK::([\w:]+)>\}$', item)
            if macro and macro.group(1) in macros:
                name, native_name, persistent = macro.group(2), macros[macro.group(1)] + macro.group(2), False
            elif bound:
                name, native_name, persistent = bound.group(1), bound.group(3), bound.group(2) == 'PersistentFunc'
            else:
                raise Error('%s: cannot read the entry "%s" of %s' % (where, item, array))
            entries.append(sdk_entry(name, native_name, persistent, declarations, callbacks, where))
    kinds = ('Kinds: *int64* is a table `{str = "digits"}` (an integral number or the digit text is taken too); '
             '*JSON* a table (or a JSON text) towards the SDK, a table from it; *credential* a table made by '
             '`VeskAuthInfo`; *auth type* and *message type* a number of `VeskAuthType` and `ZephMessageType`; '
             '*id table* `{%s}`, each a text (empty where there is none). A `function(...)` argument is a '
             'callback (or nil) that `updateCallbacks` calls with those values.' % ', '.join(ids))
    modules = [{'name': 'VeskSDK', 'source': where, 'doc': file_doc(text), 'notes': [kinds], 'functions': entries,
                'fields': [], 'callbacks': []}]
    modules.extend(read_prelude(text, where))
    return modules


def sdk_entry(name, native_name, persistent, declarations, callbacks, where):
    native = declarations.get(native_name)
    if not native:
        raise Error('%s: %s binds VeskSDK::%s, which no SDK header declares' % (where, name, native_name))
    args = [describe_sdk_parameter(n, t, callbacks, '%s: %s' % (where, name)) for n, t in native['params']]
    doc = native['doc']
    if persistent:
        doc = ('Persistent: the callback stays registered and may be called any number of times. ' + doc).strip()
    return {'name': name, 'args': args, 'result': sdk_kind(native['result'], '%s: %s' % (where, name)),
            'doc': doc}


def read_prelude(text, where):
    """The tables of the module's Lua prelude: tables of numbers, and tables of builder functions."""
    m = re.search(r'R"lua\((.*?)\)lua"', text, re.S)
    if not m:
        raise Error('%s: no Lua prelude' % where)
    prelude = m.group(1)
    modules, by_name = [], {}
    for line in prelude.split('\n'):
        line = line.strip()
        table = re.match(r'^(\w+)\s*=\s*\{(.*)\}$', line)
        function = re.match(r'^function\s+(\w+)\.(\w+)\(([^)]*)\)\s*(.*)$', line)
        if table:
            fields = []
            for item in split_top(table.group(2)):
                key, value = [s.strip() for s in item.split('=', 1)]
                fields.append({'name': key, 'kind': 'number', 'doc': '`%s`' % value})
            module = {'name': table.group(1), 'source': where + ' (prelude)', 'doc': '', 'notes': [],
                      'functions': [], 'fields': fields, 'callbacks': []}
            modules.append(module)
            by_name[module['name']] = module
        elif function:
            module = by_name.get(function.group(1))
            if module is None:
                raise Error('%s: prelude function %s.%s of an unknown table' % (where, function.group(1),
                                                                               function.group(2)))
            body = function.group(4)
            if not body:
                start = prelude.find(line)
                body = prelude[start + len(line):prelude.find('\nend', start)]
            returned = re.search(r'return\s+(\{.*\})', body)
            module['functions'].append({
                'name': function.group(2),
                'args': [a.strip() for a in function.group(3).split(',') if a.strip()],
                'result': 'table `%s`' % re.sub(r'\s+', ' ', returned.group(1)) if returned else '',
                'doc': ''})
    return modules


def words(name):
    return re.sub(r'([a-z])([A-Z])', lambda m: m.group(1) + ' ' + m.group(2).lower(), name)


def describe_flag(value):
    """A flag's value as set at start: a literal, or a test of a text against a beginning or an end."""
    value = re.sub(r'\s+', ' ', value).strip()
    if value in ('true', 'false'):
        return '`%s`' % value
    test = re.match(r'^(endsWith|beginsWith)\((\w+),\s*("[^"]*")\)$', value)
    if test:
        return 'true when the %s %s %s' % (words(test.group(2)), 'ends with' if test.group(1) == 'endsWith'
                                           else 'begins with', test.group(3))
    return '`%s`' % value


def read_device_services(path, bridge_header):
    text = read(path)
    where = os.path.basename(path)
    readers = dict(READERS)
    readers.update(helper_readers(text))
    functions = c_functions(text)
    natives = read_native_declarations(bridge_header)
    entries = [c_function_entry(name, expression, functions, readers, text, where, natives)
               for name, expression in read_registrations(text, 'kFunctions') if name]
    init = re.search(r'::VeskFriendsLuaInit\(.*?\)\s*\{(.*?)^\}', text, re.S | re.M)
    if not init:
        raise Error('%s: no VeskFriendsLuaInit' % where)
    fields = [{'name': name, 'kind': 'boolean', 'doc': describe_flag(value)}
              for name, value in re.findall(r'setFlag\(L,\s*"(\w+)",\s*(.*?)\);', init.group(1))]
    callbacks = []
    for m in re.finditer(r'void\s+VeskFriendsLua::\w+\(([^)]*)\)\s*\{\s*deliver\("(\w+)",\s*(\d+),\s*'
                         r'\[=\]\(lua_State\*\s*L\)\s*\{(.*?)\}\);', text, re.S):
        pushes = [PUSHERS[p] for p in re.findall(r'\b(%s)\(L,' % '|'.join(PUSHERS), m.group(4))]
        names = [sdk_parameter(p, where)[0] for p in split_top(m.group(1))]
        if len(pushes) != int(m.group(3)) or len(names) != len(pushes):
            raise Error('%s: %s pushes %d values but passes %s' % (where, m.group(2), len(pushes), m.group(3)))
        callbacks.append({'name': m.group(2), 'args': ['%s: %s' % (n, k) for n, k in zip(names, pushes)],
                          'doc': ''})
    if not callbacks:
        raise Error('%s: no result callbacks found' % where)
    return [{'name': 'VeskFriends', 'source': where, 'doc': file_doc(text), 'notes': [], 'functions': entries,
             'fields': fields, 'callbacks': callbacks}]


def read_lua_modules(path, header):
    """Modules opened with luaL_register(L, "name", array); `header` declares the functions they call."""
    text = read(path)
    where = os.path.basename(path)
    functions = c_functions(text)
    natives = read_native_declarations(header)
    modules = []
    for m in re.finditer(r'luaL_register\(L,\s*"(\w+)",\s*(\w+)\);', text):
        entries = [c_function_entry(name, expression, functions, READERS, text, where, natives)
                   for name, expression in read_registrations(text, m.group(2)) if name]
        modules.append({'name': m.group(1), 'source': where, 'doc': file_doc(text), 'notes': [], 'functions': entries,
                        'fields': [], 'callbacks': []})
    if not modules:
        raise Error('%s: no Lua module registered' % where)
    return modules


def read_prose_module(name, path):
    """A module table described by hand, for one that a library registers: a paragraph, then its
    function rows (| `name` | arguments | results | description |)."""
    text = read(path)
    functions = []
    for row in re.findall(r'^\| `(\w+)` \|(.*)\|$', text, re.M):
        cells = [c.strip() for c in row[1].split(' | ')]
        if len(cells) != 3:
            raise Error('%s: the row of %s wants arguments, results and a description' % (path, row[0]))
        functions.append({'name': row[0], 'args': [] if cells[0] == '-' else [cells[0]],
                          'result': '' if cells[1] == '-' else cells[1], 'doc': cells[2]})
    if not functions:
        raise Error('%s: no function rows' % path)
    return {'name': name, 'source': os.path.basename(path), 'doc': text.split('\n\n')[0].strip(), 'notes': [],
            'functions': functions, 'fields': [], 'callbacks': []}


def read_modules(sdk_module, sdk_headers, sdk_records, device_services, device_header, lua_modules, prose_modules):
    """The module tables; `lua_modules` are (source, header) pairs, `prose_modules` (name, path) of tables
    described by hand."""
    modules = read_sdk_module(sdk_module, sdk_headers, sdk_records)
    modules.extend(read_device_services(device_services, device_header))
    for path, header in lua_modules:
        modules.extend(read_lua_modules(path, header))
    modules.extend(read_prose_module(name, path) for name, path in prose_modules)
    return modules


# ---- output ----

def cell(text):
    return text.replace('|', '\\|').replace('\n', ' ')


def render(modules, intro):
    """The "Module tables" section of the reference: `intro` (its prose lines), then one section a table."""
    lines = ['## Module tables', '']
    lines.extend(intro)
    lines.append('')
    lines.append(' · '.join('[%s](#table-%s)' % (m['name'], m['name'].lower()) for m in modules))
    lines.append('')
    for m in modules:
        lines.append('### Table %s' % m['name'])
        lines.append('')
        lines.append('*%s%s*' % (m['source'], ': ' + m['doc'] if m['doc'] else ''))
        lines.append('')
        for note in m['notes']:
            lines.extend([note, ''])
        if m['functions']:
            lines.append('| function | arguments | results | |')
            lines.append('|---|---|---|---|')
            for f in m['functions']:
                lines.append('| `%s` | %s | %s | %s |' % (f['name'], cell(', '.join(f['args']) or '-'),
                                                        cell(f['result'] or '-'), cell(f['doc'])))
            lines.append('')
        if m['fields']:
            lines.append('| field | kind | value |')
            lines.append('|---|---|---|')
            for f in m['fields']:
                lines.append('| `%s` | %s | %s |' % (f['name'], f['kind'], cell(f['doc'])))
            lines.append('')
        if m['callbacks']:
            lines.append('Result callbacks: a script sets these fields to functions; each is called, on the GL '
                         'thread in a later frame, with the values listed. A field that is not a function is '
                         'skipped.')
            lines.append('')
            lines.append('| callback field | arguments |')
            lines.append('|---|---|')
            for f in m['callbacks']:
                lines.append('| `%s` | %s |' % (f['name'], cell(', '.join(f['args']))))
            lines.append('')
    return lines
