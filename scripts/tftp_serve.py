#!/usr/bin/env python3
"""Serve one TFTP read request (octet mode, 512-byte blocks) for a file of
a directory, answering from a port of its own as a TFTP server does (so a
firewall between must know to expect that port): test tooling for
tests/guest/nf_tftp_peer.test.

  tftp_serve.py ADDR DIR [--timeout S]

Listens on ADDR port 69 for one request, sends the file from a new socket
with every block repeated until acknowledged (up to five times), and exits
0 when the last block was acknowledged; it gives up after --timeout
seconds (default 30) without a request."""
import argparse
import os
import socket
import struct
import sys

RRQ, DATA, ACK, ERROR = 1, 3, 4, 5


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("addr")
    ap.add_argument("dir")
    ap.add_argument("--timeout", type=float, default=30)
    a = ap.parse_args()
    ls = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ls.bind((a.addr, 69))
    ls.settimeout(a.timeout)
    while True:
        pkt, client = ls.recvfrom(1024)
        if len(pkt) > 2 and struct.unpack("!H", pkt[:2])[0] == RRQ:
            break
    name = pkt[2:].split(b"\0")[0].decode()
    t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    t.bind((a.addr, 0))
    t.settimeout(1)
    path = os.path.join(a.dir, os.path.basename(name))
    if not os.path.isfile(path):
        t.sendto(struct.pack("!HH", ERROR, 1) + b"not found\0", client)
        return 1
    data = open(path, "rb").read()
    for block in range(1, len(data) // 512 + 2):
        chunk = struct.pack("!HH", DATA, block & 0xFFFF) + data[(block - 1) * 512:block * 512]
        for _ in range(5):
            t.sendto(chunk, client)
            try:
                ack, src = t.recvfrom(64)
            except socket.timeout:
                continue
            if src == client and ack[:4] == struct.pack("!HH", ACK, block & 0xFFFF):
                break
        else:
            print(f"tftp_serve: block {block} never acknowledged")
            return 1
    print(f"tftp_serve: {len(data)} bytes to {client[0]}:{client[1]} from port {t.getsockname()[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
