#!/usr/bin/env python3
"""gen-ksyms.py NM_OUTPUT OUT.S: the kernel's symbol table for address lookup.

Reads `llvm-nm -n -C --defined-only` of a linked image and writes the packed
table as assembly: addresses in ascending order, and per symbol a length
byte and token bytes whose tokens spell the type letter and the name. Byte
values no name uses stand for the most frequent pairs, so the names take
less room. With no input file (\"-\") the table is empty: the first link.
"""
import sys
from collections import Counter

KEEP = set("tTwWrRdDbBvVaA")


def read_symbols(path):
    syms = []
    if path == "-":
        return syms
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split(None, 2)
            if len(parts) != 3:
                continue
            addr, letter, name = parts
            if letter not in KEEP or name.startswith((".L", "$")):
                continue
            # Names are read into 128-byte buffers.
            name = name[:126]
            # The table itself moves between links: leave it out.
            if name.startswith("ksym_"):
                continue
            syms.append((int(addr, 16), letter + name))
    syms.sort(key=lambda s: s[0])
    return syms


def build_tokens(texts):
    used = set()
    for t in texts:
        used.update(t.encode())
    tokens = {b: bytes([b]) for b in used}
    free = [b for b in range(1, 256) if b not in used]
    pairs = Counter()
    for t in texts:
        e = t.encode()
        for i in range(len(e) - 1):
            pairs[e[i:i + 2]] += 1
    for b, (pair, _) in zip(free, pairs.most_common(len(free))):
        tokens[b] = pair
    return tokens


def encode(text, by_string):
    e = text.encode()
    out = []
    i = 0
    while i < len(e):
        pair = e[i:i + 2]
        if len(pair) == 2 and pair in by_string:
            out.append(by_string[pair])
            i += 2
        else:
            out.append(by_string[e[i:i + 1]])
            i += 1
    return out


def main():
    syms = read_symbols(sys.argv[1])
    texts = [s[1] for s in syms]
    tokens = build_tokens(texts)
    by_string = {v: k for k, v in tokens.items()}
    out = ['.section .ksyms,"a"', ".balign 4"]
    out.append(".global ksym_count\nksym_count:\n.long %d" % len(syms))
    out.append(".global ksym_addresses\nksym_addresses:")
    for a, _ in syms:
        out.append(".long 0x%x" % a)
    names = bytearray()
    markers = []
    for i, t in enumerate(texts):
        if i % 256 == 0:
            markers.append(len(names))
        enc = encode(t, by_string)
        names.append(len(enc))
        names.extend(enc)
    out.append(".global ksym_markers\nksym_markers:")
    for m in markers:
        out.append(".long %d" % m)
    table = bytearray()
    index = [0] * 256
    for b in range(256):
        index[b] = len(table)
        table.extend(tokens.get(b, b""))
        table.append(0)
    out.append(".global ksym_token_index\nksym_token_index:")
    for v in index:
        out.append(".short %d" % v)
    out.append(".global ksym_names\nksym_names:")
    for i in range(0, len(names), 32):
        out.append(".byte " + ",".join(str(b) for b in names[i:i + 32]))
    out.append(".global ksym_token_table\nksym_token_table:")
    for i in range(0, len(table), 32):
        out.append(".byte " + ",".join(str(b) for b in table[i:i + 32]))
    text = "\n".join(out) + "\n"
    with open(sys.argv[2], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
