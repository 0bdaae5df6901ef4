#!/usr/bin/env python3
"""check-abi-copies.py: user space takes the ABI from include/orvane/abi.

The records and constants the kernel and the guest programs share live in
include/orvane/abi/ alone. This fails when a file under usr/ #defines a name
those headers define, or declares a record (struct or union with a body) of
the same name, so a copy cannot creep back and drift from the kernel's. It
also fails on a usr/ record of another name whose members lay out exactly as
an abi record's do (the same sequence of member sizes, nested records and
arrays expanded, at least MIN_FIELDS of them) and whose member names are
mostly the abi record's (equal, or equal but for a prefix such as ru_), the
usual shape of a copy that was renamed. Size alone is not enough: many
unrelated records are a few plain words.
"""
import argparse
import os
import re
import sys

DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)')
RECORD = re.compile(r'\b(struct|union)\s+(\w+)\s*\{')
COMMENTS = re.compile(r'/\*.*?\*/|//[^\n]*', re.S)
NUMBER = re.compile(r'^\s*#\s*define\s+(\w+)\s+\(?(0x[0-9a-fA-F]+|\d+)u?\)?\s*$', re.M)
MIN_FIELDS = 4

# Sizes on the target (32-bit PowerPC), where user space runs.
SIZES = {'char': 1, 'signed char': 1, 'unsigned char': 1, 'short': 2, 'unsigned short': 2, 'int': 4,
         'unsigned int': 4, 'unsigned': 4, 'long': 4, 'unsigned long': 4, 'long long': 8,
         'unsigned long long': 8, 'uintptr_t': 4, 'intptr_t': 4, 'size_t': 4, 'ssize_t': 4}
for _bits in (8, 16, 32, 64):
    for _t in ('abi_u%d', 'abi_s%d', 'uint%d_t', 'int%d_t', 'u%d', 's%d'):
        SIZES[_t % _bits] = _bits // 8


def record_bodies(text):
    """(kind, name, body, offset) of each record with a body, comments gone."""
    out = []
    for m in RECORD.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {'{': 1, '}': -1}.get(text[i], 0)
            i += 1
        out.append((m.group(1), m.group(2), text[m.end():i - 1], m.start()))
    return out


def member_names(body):
    return re.findall(r'(\w+)\s*(?:\[[^\]]*\])*\s*(?=[,;])', body + ';')


def names_alike(mine, theirs):
    """Most members named alike, allowing a prefix on either side."""
    def alike(a, b):
        return a == b or a.endswith('_' + b) or b.endswith('_' + a)
    hits = sum(1 for a in mine if any(alike(a, b) for b in theirs))
    return hits >= 2 and 2 * hits >= len(mine)


def flatten(body, records, numbers, seen=()):
    """The member sizes of a record in order, arrays and nested records
    expanded; None when a member is not understood (unions, bit fields,
    unknown types), so only plain records are compared."""
    if '{' in body or ':' in body:
        return None
    sizes = []
    for member in body.split(';'):
        member = ' '.join(member.split())
        if not member:
            continue
        m = re.match(r'^((?:const |volatile )*(?:struct \w+|(?:unsigned |signed )?(?:long long|\w+)))\s*(.*)$', member)
        if not m:
            return None
        base = re.sub(r'^(?:const |volatile )*', '', m.group(1))
        for decl in m.group(2).split(','):
            decl = decl.strip()
            dm = re.match(r'^(\*?)\s*\w+((?:\[\s*\w*\s*\])*)$', decl)
            if not dm:
                return None
            if dm.group(1):
                one = [4]
            elif base.startswith('struct '):
                name = base[7:]
                if name not in records or name in seen:
                    return None
                one = flatten(records[name], records, numbers, seen + (name,))
                if one is None:
                    return None
            elif base in SIZES:
                one = [SIZES[base]]
            else:
                return None
            count = 1
            for dim in re.findall(r'\[\s*(\w*)\s*\]', dm.group(2)):
                if dim == '':
                    count = 0  # a flexible array takes no room
                elif dim.isdigit() or dim.startswith('0x'):
                    count *= int(dim, 0)
                elif dim in numbers:
                    count *= numbers[dim]
                else:
                    return None
            sizes += one * count
    return sizes


def abi_names(root):
    defines, records, bodies, numbers = {}, {}, {}, {}
    d = os.path.join(root, 'include', 'orvane', 'abi')
    for name in sorted(os.listdir(d)):
        if not name.endswith('.h'):
            continue
        path = os.path.join(d, name)
        text = open(path, encoding='utf-8', errors='replace').read()
        for line in text.splitlines():
            m = DEFINE.match(line)
            if m:
                defines.setdefault(m.group(1), name)
        stripped = COMMENTS.sub(' ', text)
        for kind, rec, body, _ in record_bodies(stripped):
            records.setdefault(rec, name)
            if kind == 'struct':
                bodies.setdefault(rec, body)
        for m in NUMBER.finditer(stripped):
            numbers.setdefault(m.group(1), int(m.group(2), 16 if m.group(2).startswith('0x') else 8 if m.group(2).startswith('0') and len(m.group(2)) > 1 else 10))
    layouts = {}
    for rec, body in bodies.items():
        flat = flatten(body, bodies, numbers)
        if flat and len(flat) >= MIN_FIELDS:
            layouts.setdefault(tuple(flat), []).append(rec)
    return defines, records, bodies, numbers, layouts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    defines, records, bodies, numbers, layouts = abi_names(root)
    bad = []
    for dirpath, _, files in os.walk(os.path.join(root, 'usr')):
        for f in sorted(files):
            if not f.endswith(('.c', '.h', '.S')):
                continue
            path = os.path.join(dirpath, f)
            rel = os.path.relpath(path, root)
            text = open(path, encoding='utf-8', errors='replace').read()
            for n, line in enumerate(text.splitlines(), 1):
                m = DEFINE.match(line)
                if m and m.group(1) in defines:
                    bad.append('%s:%d: #define %s: defined in include/orvane/abi/%s' %
                               (rel, n, m.group(1), defines[m.group(1)]))
            stripped = COMMENTS.sub(lambda c: '\n' * c.group(0).count('\n'), text)
            local = dict(numbers)
            for m in NUMBER.finditer(stripped):
                local.setdefault(m.group(1), int(m.group(2), 16 if m.group(2).startswith('0x') else 8 if m.group(2).startswith('0') and len(m.group(2)) > 1 else 10))
            mine = dict(bodies)
            found = record_bodies(stripped)
            for kind, rec, body, _ in found:
                if kind == 'struct' and rec not in records:
                    mine[rec] = body
            for kind, rec, body, at in found:
                n = stripped.count('\n', 0, at) + 1
                if rec in records:
                    bad.append('%s:%d: %s %s: declared in include/orvane/abi/%s' % (rel, n, kind, rec, records[rec]))
                    continue
                flat = flatten(body, mine, local) if kind == 'struct' else None
                same = None
                if flat and len(flat) >= MIN_FIELDS:
                    for other in layouts.get(tuple(flat), ()):
                        if names_alike(member_names(body), member_names(bodies[other])):
                            same = other
                            break
                if same:
                    bad.append('%s:%d: struct %s: lays out as struct %s of include/orvane/abi/%s' %
                               (rel, n, rec, same, records[same]))
    for b in bad:
        print(b)
    if bad:
        print('check-abi-copies: %d copies of ABI names under usr/ (include <orvane/abi/...> instead)' % len(bad))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
