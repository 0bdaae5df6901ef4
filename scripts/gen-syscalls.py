#!/usr/bin/env python3
"""gen-syscalls.py LIST [--kernel DIR] [--usr FILE]: everything the kernel
and usr/'s runtime know of the system calls, made from one list
(arch/powerpc/kernel/syscalls.list; its head says the format).

--kernel DIR writes, under DIR:
  orvane/syscalls.h        NR_syscalls and the declaration of every handler,
                           of the full-register wrappers and of their bodies;
  asm/syscall-nr.h         __NR_name for every named slot (C and assembly);
  syscall_table.inc        the table, for arch/powerpc/kernel/syscall_table.cpp;
  syscall_full_frame.inc   the full-register wrappers, for entry.S.
--usr FILE writes the runtime's SYS_name numbers and NR_syscalls.
A file whose text is unchanged is not rewritten, so nothing rebuilds for it.
"""
import argparse
import os
import re
import sys

KINDS = ('plain', 'full', 'ni')
# The handlers' types the table calls with: the argument words and the frame.
TABLE_PARAMS = ['unsigned long'] * 6 + ['struct trap_frame *']
TYPE_WORDS = {'unsigned', 'signed', 'long', 'int', 'short', 'char', 'void', 'const', 'volatile', '__user'}
# What the runtime cannot do without.
USR_NEEDS = ['exit', 'read', 'write', 'open', 'close', 'execve', 'brk', 'mmap2', 'munmap', 'wait4', 'exit_group']


class Call:
    def __init__(self, nr, name, kind, handler, note):
        self.nr, self.name, self.kind, self.note = nr, name, kind, note
        self.ref = handler[1:] if handler.startswith('=') else None
        self.decl = None if self.ref or not handler else handler
        self.fn = self.ret = self.params = None


def param_type(p):
    """The type of one parameter, its name and __user left out."""
    toks = re.findall(r'[A-Za-z_]\w*|\*|&', p)
    if len(toks) > 1 and re.fullmatch(r'[A-Za-z_]\w*', toks[-1]) and toks[-1] not in TYPE_WORDS \
            and toks[-2] not in ('struct', 'union', 'enum'):
        toks = toks[:-1]
    return ' '.join(t for t in toks if t != '__user')


def parse_decl(path, lineno, decl):
    m = re.fullmatch(r'(.+?)\b([A-Za-z_]\w*)\s*\((.*)\)', decl)
    if not m:
        sys.exit(f'{path}:{lineno}: not a declaration: {decl}')
    ret, fn, params = m.group(1).strip(), m.group(2), m.group(3).strip()
    plist = [] if params in ('', 'void') else [p.strip() for p in params.split(',')]
    return ret, fn, [param_type(p) for p in plist]


def read_list(path):
    calls, errors = [], []
    for lineno, raw in enumerate(open(path), 1):
        line = raw.rstrip('\n')
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        note = None
        if '#' in line:
            line, note = line.split('#', 1)
            note = note.strip()
        parts = line.split(None, 3)
        if len(parts) < 3:
            errors.append(f'{path}:{lineno}: want NUMBER NAME KIND [HANDLER]')
            continue
        nr, name, kind = parts[:3]
        handler = parts[3].strip() if len(parts) > 3 else ''
        if not nr.isdigit() or int(nr) != len(calls):
            errors.append(f'{path}:{lineno}: slot {nr} where slot {len(calls)} comes next')
        if kind not in KINDS:
            errors.append(f'{path}:{lineno}: kind {kind} is none of {", ".join(KINDS)}')
        if name != '-' and not re.fullmatch(r'[A-Za-z_]\w*', name):
            errors.append(f'{path}:{lineno}: {name} is no call name')
        if (kind == 'ni') != (handler == ''):
            errors.append(f'{path}:{lineno}: ' + ('ni takes no handler' if handler else f'{kind} needs a handler'))
        c = Call(int(nr) if nr.isdigit() else -1, name, kind, handler, note)
        if c.decl:
            c.ret, c.fn, c.params = parse_decl(path, lineno, c.decl)
        c.lineno = lineno
        calls.append(c)
    by_name = {}
    for c in calls:
        if c.name == '-':
            continue
        if c.name in by_name:
            errors.append(f'{path}:{c.lineno}: {c.name} named twice (slots {by_name[c.name].nr} and {c.nr})')
        by_name[c.name] = c
    fns = {}
    for c in calls:
        if c.ref:
            other = by_name.get(c.ref)
            if not other or not other.decl:
                errors.append(f'{path}:{c.lineno}: ={c.ref} names no call with a handler')
                continue
            if other.kind != c.kind:
                errors.append(f'{path}:{c.lineno}: {c.kind}, but the handler of {c.ref} is {other.kind}')
            c.ret, c.fn, c.params, c.decl = other.ret, other.fn, other.params, None
        elif c.decl:
            # One naming scheme: sys_ and the call's name (a leading
            # underscore dropped: _llseek is sys_llseek).
            if c.fn != 'sys_' + c.name.lstrip('_'):
                errors.append(f'{path}:{c.lineno}: the handler of {c.name} is {c.fn}, not sys_{c.name.lstrip("_")}')
            if c.fn in fns:
                errors.append(f'{path}:{c.lineno}: {c.fn} declared again (first for slot {fns[c.fn].nr}): '
                              f'write ={fns[c.fn].name}')
            fns[c.fn] = c
    if errors:
        sys.exit('\n'.join(errors))
    return calls


def own_convention(c):
    return c.ret == 'long' and c.params == TABLE_PARAMS


def write(path, text):
    try:
        if open(path).read() == text:
            return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    with open(path + '.tmp', 'w') as f:
        f.write(text)
    os.replace(path + '.tmp', path)


TABLE_SIG = ('unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, '
             'struct trap_frame *')


def full_body(c):
    """What the entry.S wrapper of a full-register call branches to."""
    return c.fn if own_convention(c) else f'full_frame_{c.name}'


def header(calls, src):
    structs = sorted({s for c in calls if c.decl for s in re.findall(r'\bstruct\s+([A-Za-z_]\w*)', c.decl)})
    out = [f'// Generated by scripts/gen-syscalls.py from {src}: do not edit.',
           '// The system-call handlers, one declaration each.',
           '#pragma once', '', f'#define NR_syscalls {len(calls)}', '', '#ifndef __ASSEMBLY__',
           '#include <orvane/types.h>', '#include <orvane/compiler.h>', '', 'extern "C" {']
    out += [f'struct {s};' for s in structs] + ['']
    out += [c.decl + ';' for c in calls if c.decl]
    full = [c for c in calls if c.kind == 'full' and c.decl]
    if full:
        out += ['', '// The full-register wrappers of entry.S: r13..r31 go into the frame, then the',
                '// handler runs (through a body of the table\'s convention when it has its own).']
        out += [f'long full_{c.fn}({TABLE_SIG});' for c in full]
        out += [f'long full_frame_{c.name}({TABLE_SIG});' for c in full if not own_convention(c)]
    out += ['}', '#endif', '']
    return '\n'.join(out)


def numbers(calls, src):
    out = [f'/* Generated by scripts/gen-syscalls.py from {src}: do not edit. */',
           '/* The system-call numbers, for C and assembly alike. */', '#pragma once', '']
    out += [f'#define __NR_{c.name} {c.nr}' for c in calls if c.name != '-']
    return '\n'.join(out) + '\n'


def table(calls, src):
    args = 'a0, a1, a2, a3, a4, a5, regs'
    out = [f'// Generated by scripts/gen-syscalls.py from {src}: do not edit.', '']
    for c in calls:
        if c.kind == 'full' and c.decl and not own_convention(c):
            out += [f'extern "C" long full_frame_{c.name}(ul a0, ul a1, ul a2, ul a3, ul a4, ul a5, tf *regs)',
                    '{', f'\treturn syscall_entry<{c.fn}>({args});', '}']
    out += ['', 'extern "C" constinit const syscall_handler_t syscall_table[] = {']
    for c in calls:
        if c.kind == 'ni':
            entry = 'sys_ni_syscall'
        elif c.kind == 'full':
            entry = f'full_{c.fn}'
        elif own_convention(c):
            entry = c.fn
        else:
            entry = f'syscall_entry<{c.fn}>'
        label = c.name if c.name != '-' else (c.note or 'unassigned')
        out.append(f'\t/* {c.nr:3d} */ {entry}, // {label}')
    out += ['};', '']
    return '\n'.join(out)


def wrappers(calls, src):
    out = [f'/* Generated by scripts/gen-syscalls.py from {src}: do not edit. */']
    out += [f'\tSYSCALL_FULL_FRAME_WRAPPER full_{c.fn}, {full_body(c)}'
            for c in calls if c.kind == 'full' and c.decl]
    return '\n'.join(out) + '\n'


def usr(calls, src):
    named = {c.name: c.nr for c in calls if c.name != '-'}
    missing = [n for n in USR_NEEDS if n not in named]
    if missing:
        sys.exit(f'{src}: no slot for {", ".join(missing)}')
    out = [f'/* Generated by scripts/gen-syscalls.py from {src}. */', '#ifndef RT_SYSNR_H', '#define RT_SYSNR_H']
    out += [f'#define SYS_{c.name} {c.nr}' for c in calls if c.name != '-']
    out += ['/* The slots of the table, as the vDSO\'s system-call map counts them. */',
            f'#define NR_syscalls {len(calls)}']
    return '\n'.join(out + ['#endif']) + '\n'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('list')
    ap.add_argument('--kernel', metavar='DIR')
    ap.add_argument('--usr', metavar='FILE')
    args = ap.parse_args()
    calls = read_list(args.list)
    src = 'arch/powerpc/kernel/' + os.path.basename(args.list)
    if args.kernel:
        write(os.path.join(args.kernel, 'orvane', 'syscalls.h'), header(calls, src))
        write(os.path.join(args.kernel, 'asm', 'syscall-nr.h'), numbers(calls, src))
        write(os.path.join(args.kernel, 'syscall_table.inc'), table(calls, src))
        write(os.path.join(args.kernel, 'syscall_full_frame.inc'), wrappers(calls, src))
    if args.usr:
        write(args.usr, usr(calls, src))


if __name__ == '__main__':
    main()
