#!/usr/bin/env python3
"""Write the boot monitor's board record (1592 bytes, big-endian) that the
emulated board lacks: the runner loads it where the tree's "orvane,bdinfo"
points."""
import argparse
import struct

RECORD_SIZE = 1592


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mem", type=int, default=512, help="memory size in MB")
    ap.add_argument("--ccsr", type=lambda s: int(s, 0), default=0xE0000000,
                    help="low 32 bits of the SoC register block's base")
    ap.add_argument("--version", type=int, default=2)
    ap.add_argument("out")
    a = ap.parse_args()
    rec = bytearray(RECORD_SIZE)
    struct.pack_into(">I", rec, 0x04, (a.mem << 20) & 0xFFFFFFFF)
    struct.pack_into(">I", rec, 0x1C, a.ccsr)
    struct.pack_into(">H", rec, 0x4E, a.version)
    with open(a.out, "wb") as f:
        f.write(rec)


if __name__ == "__main__":
    main()
