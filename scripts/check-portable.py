#!/usr/bin/env python3
"""check-portable.py [--root DIR] [--allow FILE]: processor and host
differences stay behind the architecture's asm/ interfaces.

Portable code is every C++ source outside arch/, usr/ (user programs, with
their own system-call stubs), tests/, scripts/ and docs/;
include/orvane/compiler.h, which holds the compiler's own constructs
(barrier, attributes), is exempt. After comments and string literals are
taken out, portable code must not hold:
  asm          inline assembly (asm, __asm__, asm volatile, asm goto)
  register     a variable bound to a register (register ... asm("r2"))
  builtin      a processor's own builtin (__builtin_ppc_..., ...)
  processor    a processor test macro (__powerpc__, __PPC__, _ARCH_PPC, ...)
  target       the build's ORVANE_TARGET switch
  frame-reg    a register slot of the exception frame (->gpr[n], ->nip)
  arch-path    an #include that names a file under arch/ by path

The architecture's interface headers (arch/*/include/asm/*.h) include only
other asm/ headers, the compiler's freestanding headers and the leaf headers
of include/orvane listed in LEAF_HEADERS (rule "asm-layer"): the portable
core includes asm/, never the other way round. Each leaf header must itself
include only leaf headers and freestanding ones, or the check fails.

The allow-list (scripts/check-portable-allow.txt) holds the violations that
are known and owned, one a line: "PATH RULE PATTERN # owner", where PATTERN
(the rest of the line up to " # ") must occur in the offending source line.
An entry that matches nothing fails the check too, so the list only shrinks.
"""
import argparse
import os
import re
import sys

SKIP_DIRS = {'arch', 'usr', 'tests', 'scripts', 'docs', 'build', 'cmake', '.git', '.ci'}
EXEMPT = {'include/orvane/compiler.h'}
SOURCE_ENDINGS = ('.h', '.cpp', '.c', '.hpp', '.cc')

# Headers of include/orvane that an asm/ header may include: vocabulary
# (types, constants, bit and byte helpers, lists, time values, the records
# other records embed: locks, a radix tree's root, a controller's
# operations) and the few interfaces that include nothing of the core (the
# clock-event devices, the exception table, the boot allocator, the
# flattened device tree).
# Documented in docs/conventions.md.
LEAF_HEADERS = {
    'orvane/types.h', 'orvane/compiler.h', 'orvane/errno.h', 'orvane/kernel.h', 'orvane/list.h',
    'orvane/bitops.h', 'orvane/byteorder.h', 'orvane/words_copy.h', 'orvane/gfp.h', 'orvane/ioport.h',
    'orvane/spinlock_types.h', 'orvane/radix_tree_types.h', 'orvane/irq_chip.h', 'orvane/ktime.h',
    'orvane/cpumask.h', 'orvane/clockchips.h', 'orvane/extable.h', 'orvane/bootmem.h', 'orvane/of_fdt.h',
    'orvane/of_irq.h', 'orvane/syscalls.h',
}
# The ABI header set (include/orvane/abi) includes only itself: all leaves.
LEAF_HEADERS |= {'orvane/abi/' + n for n in os.listdir(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'include', 'orvane', 'abi')) if n.endswith('.h')}
FREESTANDING = {'stddef.h', 'stdint.h', 'stdarg.h', 'stdbool.h', 'limits.h', 'float.h'}

RULES = [
    ('register', re.compile(r'\bregister\b[^;{}]*\b(?:__)?asm(?:__)?\s*\(')),
    ('asm', re.compile(r'\b(?:__asm__|__asm|asm)\b\s*(?:(?:volatile|__volatile__|goto|inline)\s*)*\(')),
    ('builtin', re.compile(r'\b__builtin_(?:ppc|altivec|spe|ia32|x86|arm|aarch64|riscv|mips)_\w*')),
    ('processor', re.compile(r'\b(?:__powerpc__|__powerpc|__PPC__|__PPC|_ARCH_PPC\w*|__ppc__|__e500__|__SPE__|'
                             r'__x86_64__|__i386__|__aarch64__|__arm__|__riscv)\b')),
    ('target', re.compile(r'\bORVANE_TARGET\b')),
    # The e500 frame's register slots: user_stack_pointer, instruction_pointer
    # and the system-call accessors of asm/ptrace.h name them by meaning.
    ('frame-reg', re.compile(r'(?:->|\.)\s*(?:gpr\s*\[|nip\b)')),
]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def strip(text):
    """Comments and string/char literals blanked; newlines kept, so the
    lines keep their numbers. #include lines keep their file name."""
    out = []
    i, n = 0, len(text)
    line_start = True
    in_include = False
    while i < n:
        c = text[i]
        if line_start:
            m = INCLUDE.match(text, i)
            in_include = bool(m)
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
            continue
        if text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
            line_start = False
            continue
        if c in '"\'' and not in_include:
            # A raw string R"d(...)d" runs to its own delimiter.
            if c == '"' and i > 0 and text[i - 1] == 'R':
                m = re.match(r'"([^(\s]*)\(', text[i:])
                if m:
                    end = text.find(')' + m.group(1) + '"', i)
                    j = n if end < 0 else end + len(m.group(1)) + 2
                    out.append(c + re.sub(r'[^\n]', ' ', text[i + 1:j - 1]) + c)
                    i = j
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + ' ' * max(0, j - i - 2) + (c if j - i >= 2 else ''))
            i = j
            line_start = False
            continue
        out.append(c)
        line_start = c == '\n'
        if line_start:
            in_include = False
        i += 1
    return ''.join(out)


def portable_files(root):
    for top in sorted(os.listdir(root)):
        if top in SKIP_DIRS or top.startswith('.') or not os.path.isdir(os.path.join(root, top)):
            continue
        for d, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(x for x in dirs if not x.startswith('.'))
            for f in sorted(files):
                if f.endswith(SOURCE_ENDINGS):
                    rel = os.path.relpath(os.path.join(d, f), root)
                    if rel not in EXEMPT:
                        yield rel


def asm_headers(root):
    arch = os.path.join(root, 'arch')
    if not os.path.isdir(arch):
        return
    for a in sorted(os.listdir(arch)):
        inc = os.path.join(arch, a, 'include', 'asm')
        if not os.path.isdir(inc):
            continue
        for d, dirs, files in os.walk(inc):
            dirs.sort()
            for f in sorted(files):
                if f.endswith('.h'):
                    yield os.path.relpath(os.path.join(d, f), root)


def read(root, rel):
    with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
        return f.read()


def includes(text):
    for no, line in enumerate(strip(text).split('\n'), 1):
        m = INCLUDE.match(line)
        if m:
            yield no, m.group(2)


def scan(root):
    """(path, line number, rule, source line, message) for every violation."""
    found = []
    for rel in portable_files(root):
        text = read(root, rel)
        raw = text.split('\n')
        for no, line in enumerate(strip(text).split('\n'), 1):
            m = INCLUDE.match(line)
            if m:
                name = m.group(2)
                if re.search(r'(^|/)arch/', name):
                    found.append((rel, no, 'arch-path', raw[no - 1], f'includes {name} by its path under arch/'))
                continue
            for rule, rx in RULES:
                hit = rx.search(line)
                if hit:
                    found.append((rel, no, rule, raw[no - 1], hit.group(0).strip()))
                    if rule == 'register':
                        break
    for rel in asm_headers(root):
        text = read(root, rel)
        raw = text.split('\n')
        for no, name in includes(text):
            if name.startswith('asm/') or name in FREESTANDING or name in LEAF_HEADERS:
                continue
            found.append((rel, no, 'asm-layer', raw[no - 1], f'an asm/ header includes {name}'))
    return found


def check_leaves(root):
    """Each leaf header includes only leaf headers and freestanding ones."""
    errors = []
    for name in sorted(LEAF_HEADERS):
        path = os.path.join(root, 'include', name)
        if not os.path.exists(path):
            continue
        for no, inc in includes(read(root, os.path.join('include', name))):
            if inc not in LEAF_HEADERS and inc not in FREESTANDING:
                errors.append(f'include/{name}:{no}: the leaf header includes {inc}, which is no leaf')
    return errors


def load_allow(path):
    entries = []
    if not path or not os.path.exists(path):
        return entries
    with open(path, encoding='utf-8') as f:
        for no, line in enumerate(f, 1):
            body = line.rstrip('\n')
            if not body.strip() or body.lstrip().startswith('#'):
                continue
            if ' # ' in body:
                body = body[:body.index(' # ')]
            parts = body.split(None, 2)
            if len(parts) < 3:
                raise SystemExit(f'{path}:{no}: want "PATH RULE PATTERN # owner"')
            entries.append([parts[0], parts[1], parts[2].strip(), no, 0])
    return entries


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap.add_argument('--allow', default=None, help='allow-list (default scripts/check-portable-allow.txt)')
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    allow_path = args.allow if args.allow is not None else os.path.join(root, 'scripts',
                                                                         'check-portable-allow.txt')
    allow = load_allow(allow_path)
    errors = check_leaves(root)
    for rel, no, rule, src, msg in scan(root):
        hit = next((e for e in allow if e[0] == rel and e[1] == rule and e[2] in src), None)
        if hit:
            hit[4] += 1
            continue
        errors.append(f'{rel}:{no}: {rule}: {msg}')
    for path, rule, pattern, no, used in allow:
        if not used:
            errors.append(f'{os.path.relpath(allow_path, root)}:{no}: nothing matches {path} {rule} "{pattern}": '
                          f'drop the entry')
    for e in errors:
        print(e)
    if errors:
        print(f'check-portable: {len(errors)} problem(s); processor and host differences belong behind '
              f'arch/*/include/asm (docs/conventions.md, "Portable code")')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
