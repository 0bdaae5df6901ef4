#!/usr/bin/env python3
"""Fetch one file over TFTP (octet mode, 512-byte blocks) and compare it
with a file of the tree: test tooling for the guest tests that reach a TFTP
server through the board (tests/guest/nf_tftp.test).

  tftp_get.py SERVER NAME EXPECTED [--timeout S] [--tries N]

The data must come from one port of the server (the transfer's), which may
differ from the request's; every block is acknowledged, a lost one asked
again by repeating the last acknowledgement (the request while none came).
Exit 0 when the bytes equal EXPECTED's, 1 otherwise, with the reason."""
import argparse
import socket
import struct
import sys

RRQ, DATA, ACK, ERROR = 1, 3, 4, 5


def fetch(server, name, timeout, tries):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(timeout)
    request = struct.pack("!H", RRQ) + name.encode() + b"\0octet\0"
    last, dest = request, (server, 69)
    peer, block, data = None, 0, bytearray()
    misses = 0
    s.sendto(last, dest)
    while True:
        try:
            pkt, src = s.recvfrom(1024)
        except socket.timeout:
            misses += 1
            if misses > tries:
                raise SystemExit(f"tftp_get: no answer after block {block}")
            s.sendto(last, dest)
            continue
        if peer is None:
            peer = src
        if src != peer or len(pkt) < 4:
            continue
        op, num = struct.unpack("!HH", pkt[:4])
        if op == ERROR:
            raise SystemExit(f"tftp_get: error {num}: {pkt[4:].rstrip(bytes(1)).decode(errors='replace')}")
        if op != DATA:
            continue
        misses = 0
        if num == (block + 1) & 0xFFFF:
            block += 1
            data += pkt[4:]
        last, dest = struct.pack("!HH", ACK, num), peer
        s.sendto(last, dest)
        if num == block & 0xFFFF and len(pkt) - 4 < 512:
            return bytes(data), peer


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("server")
    ap.add_argument("name")
    ap.add_argument("expected")
    ap.add_argument("--timeout", type=float, default=1.0)
    ap.add_argument("--tries", type=int, default=5)
    a = ap.parse_args()
    data, peer = fetch(a.server, a.name, a.timeout, a.tries)
    want = open(a.expected, "rb").read()
    print(f"tftp_get: {len(data)} bytes from {peer[0]}:{peer[1]}")
    if data != want:
        print(f"tftp_get: the data differ from {a.expected} ({len(want)} bytes)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
