#!/usr/bin/env python3
"""check-lock-optouts.py [--root DIR] [--allow FILE]: every opt-out from the
lock analysis says why.

A function marked NO_THREAD_SAFETY_ANALYSIS carries a one-line reason: a
`//` comment on the same line, or a comment line right above the one the
marker stands on, saying why the analysis cannot follow it (the lock is
taken in a callee chosen at run time, the function releases a lock its
caller took, ...). It reads every C++ source and header of the tree
(tests/ and usr/ too; not the build directories) as text. Files matching a
pattern of the allow-list (one shell pattern a line, relative to the root;
`#` starts a comment) are not checked.
"""
import argparse
import fnmatch
import os
import re
import sys

MARKER = 'NO_THREAD_SAFETY_ANALYSIS'
SOURCE_ENDINGS = ('.h', '.cpp', '.c', '.hpp')
SKIP_DIRS = {'.git', 'build', 'docs'}
COMMENT_LINE = re.compile(r'^\s*(//|/\*|\*)\s*\S')


def allowed_patterns(path):
    if not path:
        return []
    pats = []
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                pats.append(line)
    return pats


def code_part(line):
    """The line before a `//` comment (strings in these lines never hold one)."""
    return line.split('//', 1)[0]


def bare_optouts(text):
    """Line numbers of markers without a reason."""
    lines = text.split('\n')
    bad = []
    for i, line in enumerate(lines):
        code = code_part(line)
        if not re.search(r'\b%s\b' % MARKER, code):
            continue
        if re.match(r'\s*#\s*define\s+%s\b' % MARKER, code):
            continue
        after = line[line.index(MARKER) + len(MARKER):]
        if re.search(r'//\s*\S', after):
            continue
        if i > 0 and COMMENT_LINE.match(lines[i - 1]):
            continue
        bad.append(i + 1)
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap.add_argument('--allow', help='files not checked, one pattern a line')
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    pats = allowed_patterns(args.allow)
    failures = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames
                             if not (rel_dir == '.' and (d in SKIP_DIRS or d.startswith('build'))) and d != '.git')
        for name in sorted(filenames):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, name))
            if any(fnmatch.fnmatch(rel, p) for p in pats):
                continue
            with open(os.path.join(dirpath, name), errors='replace') as f:
                text = f.read()
            if MARKER not in text:
                continue
            failures += ['%s:%d' % (rel, n) for n in bare_optouts(text)]
    for f in failures:
        print('%s: %s without a reason (a comment on its line or the line above)' % (f, MARKER))
    if failures:
        print('check-lock-optouts: %d opt-outs without a reason' % len(failures))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
