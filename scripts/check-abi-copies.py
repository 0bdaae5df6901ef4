#!/usr/bin/env python3
"""check-abi-copies.py: user space takes the ABI from include/orvane/abi.

The records and constants the kernel and the guest programs share live in
include/orvane/abi/ alone. This fails when a file under usr/ #defines a name
those headers define, or declares a record (struct or union with a body) of
the same name, so a copy cannot creep back and drift from the kernel's.
"""
import argparse
import os
import re
import sys

DEFINE = re.compile(r'^\s*#\s*define\s+(\w+)')
RECORD = re.compile(r'\b(struct|union)\s+(\w+)\s*\{')
COMMENTS = re.compile(r'/\*.*?\*/|//[^\n]*', re.S)


def abi_names(root):
    defines, records = {}, {}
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
        for m in RECORD.finditer(COMMENTS.sub(' ', text)):
            records.setdefault(m.group(2), name)
    return defines, records


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    defines, records = abi_names(root)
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
            for m in RECORD.finditer(stripped):
                if m.group(2) in records:
                    n = stripped.count('\n', 0, m.start()) + 1
                    bad.append('%s:%d: %s %s: declared in include/orvane/abi/%s' %
                               (rel, n, m.group(1), m.group(2), records[m.group(2)]))
    for b in bad:
        print(b)
    if bad:
        print('check-abi-copies: %d copies of ABI names under usr/ (include <orvane/abi/...> instead)' % len(bad))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
