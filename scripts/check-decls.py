#!/usr/bin/env python3
"""check-decls.py [--root DIR] [--list FILE]: every function, extern variable,
record and constant of the kernel is declared in one place.

It reads the kernel's sources as text (include/, arch/, the portable
directories; never tests/ or usr/) and lists, per name:
- prototypes of functions with external linkage at namespace scope, extern
  declarations at block scope, and the inline functions of headers (a
  definition in a .cpp is no declaration; a static function, a member and
  anything in an unnamed namespace are none). C++ names count by name:
  overloads live together in their owner's header;
- extern variable declarations (a declarator with an initialiser is a
  definition);
- record definitions;
- constants, as one name space: #define'd names (object-like and
  function-like), namespace-scope constexpr constants and the enumerators
  of plain enums.
A macro does not count where it is #undef'd again in its file (a local
helper), where it is an include guard, or where it stands under
`#ifndef NAME` (a default the includer may set first). Two .cpp files may
each keep a local constant or record of one name; a constant with the same
value is a copy. Several declarations in one file count once (branches of
an #if; -Wredundant-decls catches the rest).

arch/host and arch/powerpc are alternatives: each is checked together with
the portable code, never against the other. The system-call handlers are
declared by arch/powerpc/kernel/syscalls.list (scripts/gen-syscalls.py makes
<orvane/syscalls.h> from it), so a handwritten prototype of one is a second
declaration. Any name with declarations in two files fails the check; --list
writes the whole listing.
"""
import argparse
import importlib.util
import os
import re
import sys
from collections import defaultdict

PORTABLE = ['include', 'block', 'crypto', 'drivers', 'fs', 'init', 'ipc', 'kernel', 'lib', 'mm', 'net',
            'security']
ARCHES = ['host', 'powerpc']
SOURCE_ENDINGS = ('.h', '.cpp', '.c', '.hpp')

TOKEN = re.compile(r'''
    (?P<ws>\s+)
  | (?P<id>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<num>\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.'])*)
  | (?P<str>"C"|"C\+\+"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<op>::|->|\[\[|\]\]|[{}()\[\];,<>=*&~!?:.+\-/%^|#@$\\`])
''', re.X)

ATTRIBUTE_CALLS = {'__attribute__', 'alignas', '__aligned', '__printf', '__section', 'decltype', '__asm__',
                   'asm', '__scanf', 'noexcept', 'throw'}
NOT_FUNCTION_STARTS = {'typedef', 'using', 'static_assert', 'friend', 'return', 'goto', 'case', 'template'}


def strip_comments(text):
    """Comments out, strings kept; newlines stay so lines keep their numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * text.count('\n', i, j) or ' ')
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def split_lines(text):
    """Logical lines (continuations joined) as (first line number, text)."""
    lines = []
    phys = text.split('\n')
    i = 0
    while i < len(phys):
        start = i
        line = phys[i]
        while line.endswith('\\') and i + 1 < len(phys):
            i += 1
            line = line[:-1] + ' ' + phys[i]
        lines.append((start + 1, line))
        # Keep the code's line count right for the token walk.
        lines.extend((None, '') for _ in range(i - start))
        i += 1
    return lines


DEFINE = re.compile(r'\s*#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)(\(?)(.*)$')
UNDEF = re.compile(r'\s*#\s*undef\s+([A-Za-z_][A-Za-z_0-9]*)')
IFNDEF = re.compile(r'\s*#\s*(?:ifndef\s+([A-Za-z_][A-Za-z_0-9]*)|if\s+!\s*defined\s*\(?\s*([A-Za-z_][A-Za-z_0-9]*))')
DIRECTIVE = re.compile(r'\s*#')


def scan_macros(lines):
    """(name, line, body, function-like) for each #define that counts, and the
    code with the directives blanked."""
    defines = []
    undefs = set()
    code = []
    guard_stack = []   # the name each open conditional tests with #ifndef, or None
    pending_guard = None
    for num, line in lines:
        if num is None or not DIRECTIVE.match(line):
            code.append(line)
            if num is not None and line.strip():
                pending_guard = None
            continue
        code.append('')
        m = IFNDEF.match(line)
        if m:
            name = m.group(1) or m.group(2)
            guard_stack.append(name)
            pending_guard = name
            continue
        if re.match(r'\s*#\s*if', line):
            guard_stack.append(None)
            pending_guard = None
            continue
        if re.match(r'\s*#\s*(else|elif)', line):
            if guard_stack:
                guard_stack[-1] = None
            pending_guard = None
            continue
        if re.match(r'\s*#\s*endif', line):
            if guard_stack:
                guard_stack.pop()
            pending_guard = None
            continue
        m = UNDEF.match(line)
        if m:
            undefs.add(m.group(1))
            continue
        m = DEFINE.match(line)
        if m:
            name, paren, body = m.group(1), m.group(2), m.group(3)
            guarded = name in guard_stack
            include_guard = pending_guard == name and not body.strip() and not paren
            pending_guard = None
            if not guarded and not include_guard:
                if paren:
                    body = '(' + body
                defines.append((name, num, ' '.join(body.split()), bool(paren)))
            continue
        pending_guard = None
    return [d for d in defines if d[0] not in undefs], '\n'.join(code)


def tokens(code):
    line = 1
    for m in TOKEN.finditer(code):
        kind = m.lastgroup
        text = m.group()
        if kind == 'ws':
            line += text.count('\n')
            continue
        yield kind, text, line


def strip_attributes(toks):
    """Drops [[...]] and __attribute__((...))-like groups."""
    out = []
    i = 0
    while i < len(toks):
        k, t, ln = toks[i]
        if t == '[[':
            depth = 1
            i += 1
            while i < len(toks) and depth:
                if toks[i][1] == '[[':
                    depth += 1
                elif toks[i][1] == ']]':
                    depth -= 1
                i += 1
            continue
        if t in ATTRIBUTE_CALLS and i + 1 < len(toks) and toks[i + 1][1] == '(':
            i = skip_group(toks, i + 1)
            continue
        out.append(toks[i])
        i += 1
    return out


def skip_group(toks, i, opening='(', closing=')'):
    """Index past the group opened at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i][1] == opening:
            depth += 1
        elif toks[i][1] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


class Decl:
    def __init__(self, kind, name, key, path, line, note=''):
        self.kind, self.name, self.key, self.path, self.line, self.note = kind, name, key, path, line, note


def classify(stmt, c_linkage, path, block_scope=False, definition=False):
    """The declarations of one statement (tokens up to its ';', or a
    function head before its body when definition is set)."""
    d = classify1(stmt, c_linkage, path, block_scope, definition)
    if d is None:
        return []
    return d if isinstance(d, list) else [d]


def classify1(stmt, c_linkage, path, block_scope, definition):
    toks = strip_attributes(stmt)
    if not toks:
        return None
    words = [t for _, t, _ in toks]
    if words[:2] == ['extern', '"C"'] or words[:2] == ['extern', '"C++"']:
        c_linkage = words[1] == '"C"'
        toks = toks[2:]
        words = words[2:]
        explicit_extern = True
    else:
        explicit_extern = 'extern' in words[:1]
    if not toks or words[0] in NOT_FUNCTION_STARTS:
        return None
    if ('static' in words and not definition) or 'typedef' in words:
        return None
    if definition and ('inline' not in words or ('static' in words and not path.endswith(('.h', '.hpp')))):
        return None
    if block_scope and not explicit_extern:
        return None
    line = toks[0][2]
    # The first call-like group that is not an attribute: a function's
    # parameters, or a pointer declarator "(*name)".
    for i, (k, t, ln) in enumerate(toks):
        if t == '=' or t == '{':
            break
        if t != '(':
            continue
        if i + 3 < len(toks) and toks[i + 1][1] == '*' and toks[i + 2][0] == 'id' and toks[i + 3][1] == ')':
            if explicit_extern or 'extern' in words[:i]:
                return Decl('variable', toks[i + 2][1], ('var', toks[i + 2][1]), path, line)
            return None
        if i == 0 or toks[i - 1][0] != 'id':
            return None
        name = toks[i - 1][1]
        before = words[:i - 1]
        if not before or (i >= 2 and words[i - 2] in ('::', '~', 'operator')) or 'operator' in before:
            return None
        if 'constinit' in before or 'constexpr' in before:
            return None
        if any(w in ('return', 'new', 'delete', 'sizeof') for w in before):
            return None
        end = skip_group(toks, i)
        rest = words[end:]
        if rest[:1] == ['='] or rest[:1] == ['(']:
            return None
        return Decl('function', name, ('fn', name), path, ln)
    if explicit_extern or 'extern' in words:
        # extern T name; extern T name[N]; extern T a, *b[]; a declarator
        # with an initialiser is a definition.
        names = []
        depth = 0
        last = None
        defined = False
        for k, t, ln in toks:
            if t in '([{':
                depth += 1
            elif t in ')]}':
                depth -= 1
            elif depth == 0 and t == ',':
                if last and not defined:
                    names.append(last)
                last, defined = None, False
            elif depth == 0 and t == '=':
                defined = True
            elif depth == 0 and k == 'id' and not defined:
                last = t
        if last and not defined:
            names.append(last)
        return [Decl('variable', nm, ('var', nm), path, line) for nm in names] or None
    return None


def constexpr_constant(stmt, path):
    """A namespace-scope constexpr constant (not a function) as a Decl."""
    toks = strip_attributes(stmt)
    words = [t for _, t, _ in toks]
    if 'constexpr' not in words or 'static' in words or '=' not in words:
        return None
    i = words.index('=')
    if '(' in words[:i]:
        return None
    if i and toks[i - 1][0] == 'id':
        # One name space with the macros: either spelling is the constant.
        return Decl('constant', toks[i - 1][1], ('macro', toks[i - 1][1]), path, toks[0][2],
                    ' '.join(words[i + 1:]))
    return None


def scan_code(code, path, is_header):
    """Declarations in the code of one file."""
    toks = list(tokens(code))
    decls = []
    # Each open brace: 'c' (extern "C" block), 'ns' (named namespace), 'anon'
    # (unnamed namespace) or 'body'.
    stack = []
    stmt = []
    i = 0
    n = len(toks)

    def transparent():
        return all(s in ('c', 'ns', 'cpp') for s in stack)

    def c_linkage():
        for s in reversed(stack):
            if s == 'c':
                return True
            if s == 'cpp':
                return False
        return False

    while i < n:
        k, t, ln = toks[i]
        if t == '{':
            words = [w for _, w, _ in stmt]
            if transparent() and words in (['extern', '"C"'], ['extern', '"C++"']):
                stack.append('c' if words[1] == '"C"' else 'cpp')
                stmt = []
            elif transparent() and words[:1] == ['namespace']:
                stack.append('ns' if len(words) > 1 else 'anon')
                stmt = []
            elif transparent() and 'anon' not in stack:
                # A definition: a function body, a record, an initialiser.
                # Skip it whole, looking only for block-scope externs. An
                # inline function of a header is its declaration too.
                if len(words) >= 2 and words[0] in ('struct', 'union', 'class') and \
                        re.match(r'[A-Za-z_]', words[1]) and (len(words) == 2 or words[2] in (':', 'final')):
                    decls.append(Decl('record', words[1], ('record', words[1]), path, ln))
                if '=' not in words:
                    for d in classify(stmt, c_linkage(), path, definition=True):
                        d.note = 'inline'
                        decls.append(d)
                depth = 0
                j = i
                block_stmt = []
                # The enumerators of a plain enum are constants of the
                # enclosing scope.
                plain_enum = 'enum' in words[:2] and '(' not in words and \
                    not any(w in ('class', 'struct') for w in words[:3])
                if plain_enum:
                    expect_name = True
                    level = 0
                    for k2, t2, ln2 in toks[i + 1:skip_group(toks, i, '{', '}') - 1]:
                        if level == 0 and expect_name and k2 == 'id':
                            decls.append(Decl('constant', t2, ('macro', t2), path, ln2, 'enumerator'))
                        if t2 in '([{':
                            level += 1
                        elif t2 in ')]}':
                            level -= 1
                        expect_name = level == 0 and t2 == ','
                while j < n:
                    w = toks[j][1]
                    if w == '{':
                        depth += 1
                        block_stmt = []
                    elif w == '}':
                        depth -= 1
                        block_stmt = []
                        if depth == 0:
                            break
                    elif w == ';':
                        if block_stmt and block_stmt[0][1] == 'extern':
                            for d in classify(block_stmt, c_linkage(), path, block_scope=True):
                                d.note = 'block scope'
                                decls.append(d)
                        block_stmt = []
                    else:
                        block_stmt.append(toks[j])
                    j += 1
                i = j + 1
                # A record or an initialiser goes on to its ';'; a function
                # body ends the statement.
                if any(w in ('=', 'struct', 'union', 'enum', 'class', 'typedef') for w in words):
                    while i < n and toks[i][1] != ';':
                        if toks[i][1] == '{':
                            i = skip_group(toks, i, '{', '}')
                            continue
                        i += 1
                    i += 1
                stmt = []
                continue
            else:
                stack.append('body')
                stmt = []
        elif t == '}':
            if stack:
                stack.pop()
            stmt = []
        elif t == ';':
            if transparent() and 'anon' not in stack and stmt:
                found = classify(stmt, c_linkage(), path)
                if not found:
                    d = constexpr_constant(stmt, path)
                    found = [d] if d else []
                decls.extend(found)
            stmt = []
        else:
            stmt.append(toks[i])
        i += 1
    return decls


def scan_file(path, rel):
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    lines = split_lines(strip_comments(text))
    defines, code = scan_macros(lines)
    is_header = rel.endswith(('.h', '.hpp'))
    decls = scan_code(code, rel, is_header)
    fn_macros = {name for name, _, _, fnlike in defines if fnlike}
    for name, line, body, fnlike in defines:
        decls.append(Decl('macro', name, ('macro', name), rel, line, body))
    return decls, fn_macros


def collect(root):
    files = []
    for top in PORTABLE + ['arch']:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for f in sorted(filenames):
                if f.endswith(SOURCE_ENDINGS):
                    full = os.path.join(dirpath, f)
                    files.append((full, os.path.relpath(full, root)))
    return files


SYSCALL_LIST = os.path.join('arch', 'powerpc', 'kernel', 'syscalls.list')


def syscall_decls(root):
    """The system-call handlers and wrappers: their declarations are made
    from the list (scripts/gen-syscalls.py), which counts as their place."""
    path = os.path.join(root, SYSCALL_LIST)
    if not os.path.exists(path):
        return []
    spec = importlib.util.spec_from_file_location(
        'gen_syscalls', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'gen-syscalls.py'))
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    out = []
    for c in gen.read_list(path):
        if not c.decl:
            continue
        names = [c.fn]
        if c.kind == 'full':
            names.append('full_' + c.fn)
            if not gen.own_convention(c):
                names.append('full_frame_' + c.name)
        out += [Decl('function', n, ('fn', n), SYSCALL_LIST, c.lineno, 'system-call list') for n in names]
    return out


def universe_of(rel):
    parts = rel.split(os.sep)
    if parts[0] == 'arch' and len(parts) > 1:
        return parts[1]
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap.add_argument('--list', help='write every declaration found to this file')
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    all_decls = []
    fn_macros = set()
    for full, rel in collect(root):
        decls, macros = scan_file(full, rel)
        all_decls.extend(decls)
        fn_macros |= macros
    all_decls.extend(syscall_decls(root))
    # Macro invocations at file scope (EXPORT_SYMBOL(x);) look like
    # prototypes of the macro's name.
    all_decls = [d for d in all_decls if not (d.kind == 'function' and d.name in fn_macros)]
    if args.list:
        with open(args.list, 'w') as f:
            for d in sorted(all_decls, key=lambda d: (d.name, d.path, d.line)):
                f.write(f'{d.kind} {d.name} {d.path}:{d.line}{" " + d.note if d.note else ""}\n')
    by_key = defaultdict(list)
    for d in all_decls:
        by_key[d.key].append(d)
    failures = []
    groups = []
    for key, decls in sorted(by_key.items(), key=lambda kv: kv[0][1]):
        groups.append((key, decls))
    for key, decls in groups:
        files = {}
        for d in decls:
            files.setdefault(d.path, d)
        if len(files) < 2:
            continue
        places = list(files.values())
        if key[0] == 'record' and not any(d.path.endswith(('.h', '.hpp')) for d in places):
            # Records local to their .cpp files.
            continue
        if key[0] == 'macro':
            # Local macros of .cpp files clash only when they are copies.
            headers = [d for d in places if d.path.endswith(('.h', '.hpp'))]
            sources = [d for d in places if not d.path.endswith(('.h', '.hpp'))]
            if not headers:
                bodies = defaultdict(list)
                for d in sources:
                    bodies[d.note].append(d)
                copies = [g for g in bodies.values() if len(g) > 1]
                if not copies:
                    continue
                places = [d for g in copies for d in g]
        # The architectures are alternatives to each other.
        for arch in ARCHES:
            seen = [d for d in places if universe_of(d.path) in (None, arch)]
            if len(seen) > 1:
                failures.append((key, seen))
                break
    for key, places in failures:
        where = ', '.join(f'{d.path}:{d.line}' for d in places)
        print(f'check-decls: {places[0].kind} {key[1]} is declared in {len(places)} places: {where}')
    if failures:
        print(f'check-decls: {len(failures)} names declared more than once')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
