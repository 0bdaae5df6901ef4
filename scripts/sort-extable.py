#!/usr/bin/env python3
"""Sorts a linked image's exception table in place.

The table (section "__ex_table": pairs of 32-bit big-endian words, the
faulting instruction's address and its fixup's) comes from the linker in
object order, which is nearly but not wholly the order of the code. The
fault path searches it by bisection, so it must be sorted; doing that here
leaves the boot's sort a check that finds it in order. Entries with equal
addresses keep their order, as the boot's insertion would have left them.

usage: sort-extable.py IMAGE
"""
import struct
import sys


def ex_table_span(data):
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 2:
        raise SystemExit("not a 32-bit big-endian ELF image")
    shoff, = struct.unpack_from(">I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from(">HHH", data, 0x2e)
    def header(i):
        return struct.unpack_from(">IIIIIIIIII", data, shoff + i * shentsize)
    names_off = header(shstrndx)[4]
    for i in range(shnum):
        name, kind, _, _, off, size = header(i)[:6]
        end = data.index(b"\0", names_off + name)
        if data[names_off + name:end] == b"__ex_table":
            if kind != 1 or size % 8:  # PROGBITS, whole entries
                raise SystemExit("__ex_table: unexpected section type or size")
            return off, size
    return None


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    span = ex_table_span(data)
    if not span:
        return 0
    off, size = span
    entries = [bytes(data[p:p + 8]) for p in range(off, off + size, 8)]
    ordered = sorted(entries, key=lambda e: struct.unpack(">I", e[:4])[0])
    if ordered != entries:
        data[off:off + size] = b"".join(ordered)
        with open(path, "r+b") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
