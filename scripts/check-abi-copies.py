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
unrelated records are a few plain words. Records without a name count
(a local struct { ... } x), a nested union lays out as its largest member,
and a record that copies an abi record's head and fills the rest with a
byte array (the same size in all) counts as a copy too. Last, a #define of
another name is a renamed copy when it has the value of an abi constant
whose name it contains, word for word in order (SH_SIGINT or SIGINT_ for
SIGINT, RT_LOOP_MAJOR for LOOP_MAJOR).
"""
import argparse
import os
import re
import sys

DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)')
RECORD = re.compile(r'\b(struct|union)\s*(\w*)\s*\{')
COMMENTS = re.compile(r'/\*.*?\*/|//[^\n]*', re.S)
NUMBER = re.compile(r'^\s*#\s*define\s+(\w+)\s+\(?(0x[0-9a-fA-F]+|\d+)u?\)?\s*$', re.M)
# A constant's value for the renamed-copy test: a number, maybe negated or
# complemented, maybe in parentheses, maybe with u; compared as 32 bits.
VALUE = re.compile(r'^\s*#\s*define\s+(\w+)\s+\(*\s*([-~]?)\s*(0x[0-9a-fA-F]+|\d+)[uUlL]*\s*\)*\s*(?:/[/*].*)?$')
ANONYMOUS = '(anonymous)'


def number(text):
    return int(text, 16 if text.startswith(('0x', '0X')) else 8 if text.startswith('0') and len(text) > 1 else 10)


def define_value(line):
    """(name, 32-bit value) of a #define of a plain number, else None."""
    m = VALUE.match(line)
    if not m:
        return None
    v = number(m.group(3))
    v = -v if m.group(2) == '-' else ~v if m.group(2) == '~' else v
    return m.group(1), v & 0xffffffff


def words(name):
    return [w for w in name.split('_') if w]


def contains_words(mine, theirs):
    """theirs' words occur in mine, in order (not necessarily adjacent)."""
    it = iter(words(mine))
    return bool(words(theirs)) and all(any(w == x for x in it) for w in words(theirs))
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


def members(body):
    """The member declarations of a record body, split at its own ';'."""
    out, depth, start = [], 0, 0
    for i, c in enumerate(body):
        depth += {'{': 1, '}': -1}.get(c, 0)
        if c == ';' and depth == 0:
            out.append(body[start:i])
            start = i + 1
    out.append(body[start:])
    return [' '.join(m.split()) for m in out if m.strip()]


def array_count(dims, numbers):
    count = 1
    for dim in re.findall(r'\[\s*(\w*)\s*\]', dims):
        if dim == '':
            count = 0  # a flexible array takes no room
        elif dim.isdigit() or dim.startswith('0x'):
            count *= int(dim, 0)
        elif dim in numbers:
            count *= numbers[dim]
        else:
            return None
    return count


def names_alike(mine, theirs):
    """Most members named alike, allowing a prefix on either side."""
    def alike(a, b):
        return a == b or a.endswith('_' + b) or b.endswith('_' + a)
    hits = sum(1 for a in mine if any(alike(a, b) for b in theirs))
    return hits >= 2 and 2 * hits >= len(mine)


def flatten(body, records, numbers, seen=()):
    """The member sizes of a record in order, arrays and nested records
    expanded, a nested union as its largest member; None when a member is
    not understood (bit fields, unknown types), so only plain records are
    compared."""
    if ':' in body:
        return None
    sizes = []
    for member in members(body):
        nested = re.match(r'^(?:const |volatile )*(struct|union)\s*\w*\s*\{(.*)\}\s*(\w+)((?:\s*\[\s*\w*\s*\])*)$', member)
        if nested:
            if nested.group(1) == 'struct':
                one = flatten(nested.group(2), records, numbers, seen)
            else:
                alts = [flatten(m + ';', records, numbers, seen) for m in members(nested.group(2))]
                if not alts or any(a is None for a in alts):
                    return None
                one = max(alts, key=sum)
            count = array_count(nested.group(4), numbers)
            if one is None or count is None:
                return None
            sizes += one * count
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
            count = array_count(dm.group(2), numbers)
            if count is None:
                return None
            sizes += one * count
    return sizes


def head_of(body, flat, other, records, numbers):
    """body copies the head of the record laid out as other and fills the
    rest with one byte array: the same size in all, and at least
    MIN_FIELDS members before the array that lay out as other's start."""
    parts = members(body)
    if len(parts) < 2 or not re.match(r'^(?:unsigned |signed )?(?:char|u?int8_t|abi_[us]8|[us]8) \w+\[\s*\w+\s*\]$', parts[-1]):
        return False
    head = flatten(';'.join(parts[:-1]) + ';', records, numbers)
    return bool(head) and len(head) >= MIN_FIELDS and sum(flat) == sum(other) and list(other[:len(head)]) == head


def abi_names(root):
    defines, records, bodies, numbers, values = {}, {}, {}, {}, {}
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
            v = define_value(line)
            if v:
                values.setdefault(v[1], []).append((v[0], name))
        stripped = COMMENTS.sub(' ', text)
        for kind, rec, body, _ in record_bodies(stripped):
            if not rec:
                continue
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
    return defines, records, bodies, numbers, layouts, values


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    defines, records, bodies, numbers, layouts, values = abi_names(root)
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
                    continue
                v = define_value(line)
                for other, hdr in (values.get(v[1], ()) if v else ()):
                    if contains_words(v[0], other):
                        bad.append('%s:%d: #define %s: copies %s of include/orvane/abi/%s' % (rel, n, v[0], other, hdr))
                        break
            stripped = COMMENTS.sub(lambda c: '\n' * c.group(0).count('\n'), text)
            local = dict(numbers)
            for m in NUMBER.finditer(stripped):
                local.setdefault(m.group(1), int(m.group(2), 16 if m.group(2).startswith('0x') else 8 if m.group(2).startswith('0') and len(m.group(2)) > 1 else 10))
            mine = dict(bodies)
            found = record_bodies(stripped)
            for kind, rec, body, _ in found:
                if kind == 'struct' and rec and rec not in records:
                    mine[rec] = body
            for kind, rec, body, at in found:
                n = stripped.count('\n', 0, at) + 1
                if rec in records:
                    bad.append('%s:%d: %s %s: declared in include/orvane/abi/%s' % (rel, n, kind, rec, records[rec]))
                    continue
                flat = flatten(body, mine, local) if kind == 'struct' else None
                same = how = None
                if flat and len(flat) >= MIN_FIELDS:
                    for other in layouts.get(tuple(flat), ()):
                        if names_alike(member_names(body), member_names(bodies[other])):
                            same, how = other, 'lays out as'
                            break
                    for layout, others in ([] if same else layouts.items()):
                        for other in others:
                            if head_of(body, flat, layout, mine, local) and names_alike(member_names(body)[:-1], member_names(bodies[other])):
                                same, how = other, 'copies the head of'
                                break
                        if same:
                            break
                if same:
                    bad.append('%s:%d: struct %s: %s struct %s of include/orvane/abi/%s' %
                               (rel, n, rec or ANONYMOUS, how, same, records[same]))
    for b in bad:
        print(b)
    if bad:
        print('check-abi-copies: %d copies of ABI names under usr/ (include <orvane/abi/...> instead)' % len(bad))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
