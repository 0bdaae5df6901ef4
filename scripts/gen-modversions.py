#!/usr/bin/env python3
"""Writes the "__versions" contents of a module: one 64-byte entry
{be32 checksum; char name[60]} for module_layout and for every symbol the
module imports, with the checksum of its export in the kernel image or in
one of the other modules.

usage: gen-modversions.py OUT MODULE.o KERNEL [OTHER-MODULE.o ...]"""
import struct
import sys


class Elf:
    def __init__(self, path):
        self.data = open(path, "rb").read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 2:
            raise SystemExit(f"{path}: not a 32-bit big-endian ELF file")
        shoff, = struct.unpack_from(">I", d, 32)
        shentsize, shnum, shstrndx = struct.unpack_from(">HHH", d, 46)
        self.sections = []
        for i in range(shnum):
            f = struct.unpack_from(">10I", d, shoff + i * shentsize)
            self.sections.append(dict(name=f[0], type=f[1], flags=f[2], addr=f[3], offset=f[4], size=f[5],
                                      link=f[6], info=f[7]))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self.cstr(names["offset"] + s["name"])

    def cstr(self, off):
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode()

    def section(self, name):
        for i, s in enumerate(self.sections):
            if s["name"] == name:
                return i, s
        return None, None

    def contents(self, s):
        return self.data[s["offset"]:s["offset"] + s["size"]]

    def symbols(self):
        for s in self.sections:
            if s["type"] == 2:  # SHT_SYMTAB
                strtab = self.sections[s["link"]]
                for k in range(s["size"] // 16):
                    name, value, size, info, other, shndx = struct.unpack_from(">IIIBBH", self.data,
                                                                                s["offset"] + 16 * k)
                    yield self.cstr(strtab["offset"] + name), value, shndx
                return


def kernel_exports(elf):
    """name -> checksum of a linked image: names are addresses."""
    out = {}
    for tab, crc in (("__ksymtab", "__kcrctab"), ("__ksymtab_gpl", "__kcrctab_gpl")):
        _, t = elf.section(tab)
        _, c = elf.section(crc)
        if not t:
            continue
        if not c or c["size"] * 2 != t["size"]:
            raise SystemExit(f"{tab}: no checksum table of its length")
        entries = elf.contents(t)
        crcs = elf.contents(c)
        for i in range(t["size"] // 8):
            _, name_addr = struct.unpack_from(">II", entries, 8 * i)
            for s in elf.sections:
                if s["addr"] <= name_addr < s["addr"] + s["size"] and s["type"] != 8:
                    out[elf.cstr(s["offset"] + name_addr - s["addr"])] = struct.unpack_from(">I", crcs, 4 * i)[0]
                    break
    return out


def module_exports(elf):
    """name -> checksum of a relocatable module: names come from the
    relocations of the export table."""
    out = {}
    ti, t = elf.section("__ksymtab")
    _, c = elf.section("__kcrctab")
    if not t:
        return out
    syms = list(elf.symbols())
    crcs = elf.contents(c) if c else b""
    for s in elf.sections:
        if s["type"] != 4 or s["info"] != ti:  # SHT_RELA of the table
            continue
        for k in range(s["size"] // 12):
            off, info, addend = struct.unpack_from(">IIi", elf.data, s["offset"] + 12 * k)
            if off % 8 != 4 or len(crcs) < off // 2 + 2:
                continue
            _, value, shndx = syms[info >> 8]
            target = elf.sections[shndx]
            name = elf.cstr(target["offset"] + value + addend)
            out[name] = struct.unpack_from(">I", crcs, off // 2 - 2)[0]
    return out


def main():
    out, module, kernel, others = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    known = kernel_exports(Elf(kernel))
    for o in others:
        if o != module:
            known.update(module_exports(Elf(o)))
    wanted = ["module_layout"]
    for name, _, shndx in Elf(module).symbols():
        if shndx == 0 and name and name not in wanted:
            wanted.append(name)
    blob = b""
    for name in wanted:
        if name in known and len(name) < 60:
            blob += struct.pack(">I60s", known[name], name.encode())
    open(out, "wb").write(blob)


main()
