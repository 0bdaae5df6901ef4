#!/usr/bin/env python3
"""A peer on 127.0.0.1 for a board controller attached with
`-netdev socket,id=ID,udp=127.0.0.1:A,localaddr=127.0.0.1:B`: QEMU sends
each frame the controller transmits as one datagram from B to A, and takes
each datagram it receives on B as one frame for the controller. The peer
owns A, talks only to B on 127.0.0.1, and ignores datagrams from anywhere
else.

Used by guest-test.py ("nic:", "peer-send:", "peer-expect:" keys); on its
own it listens for a while and prints what arrives:
  eth_peer.py --port A --qemu-port B [--send HEX] [--seconds N]"""
import argparse
import os
import re
import select
import socket
import sys
import time

HOST = "127.0.0.1"
MAX_FRAMES = 4096       # kept per peer; more are counted, not kept
MAX_FRAME = 65536       # QEMU's socket backend sends no larger datagram


def free_udp_port():
    """A UDP port on 127.0.0.1 that nothing holds right now (for QEMU's own
    end, which QEMU binds itself)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((HOST, 0))
        return s.getsockname()[1]
    finally:
        s.close()


def parse_frame(text):
    """Bytes from a frame description: hex tokens (spaces and colons
    allowed inside the text), "ramp:N" tokens (N bytes 0, 1, 2, ...,
    modulo 256) and "zero:N" tokens (N zero bytes), joined in order."""
    out = bytearray()
    for tok in text.split():
        if tok.startswith("ramp:"):
            out += bytes(i & 0xff for i in range(int(tok[5:], 0)))
        elif tok.startswith("zero:"):
            out += bytes(int(tok[5:], 0))
        else:
            h = tok.replace(":", "")
            if not re.fullmatch(r"(?:[0-9a-fA-F]{2})+", h):
                raise ValueError(f"bad frame token {tok!r}")
            out += bytes.fromhex(h)
    if not out:
        raise ValueError("empty frame")
    return bytes(out)


class Peer:
    """One end of a socket netdev: bound to 127.0.0.1:port, sending to
    QEMU's 127.0.0.1:qemu_port."""

    def __init__(self, name, port=0, qemu_port=None):
        self.name = name
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((HOST, port))
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self.qemu_port = qemu_port or free_udp_port()
        self.received = []      # (seconds since start, frame)
        self.dropped = 0        # past MAX_FRAMES
        self.strangers = 0      # datagrams from another address or port
        self.sent = 0
        self.start = time.time()

    def netdev(self):
        """QEMU's -netdev argument for this peer."""
        return f"socket,id={self.name},udp={HOST}:{self.port},localaddr={HOST}:{self.qemu_port}"

    def fileno(self):
        return self.sock.fileno()

    def send(self, frame):
        self.sock.sendto(frame, (HOST, self.qemu_port))
        self.sent += 1

    def drain(self, limit=MAX_FRAMES):
        """Reads what is waiting (at most limit datagrams); returns how many."""
        n = 0
        while n < limit:
            try:
                data, src = self.sock.recvfrom(MAX_FRAME)
            except (BlockingIOError, InterruptedError):
                break
            n += 1
            if src != (HOST, self.qemu_port):
                self.strangers += 1
                continue
            if len(self.received) < MAX_FRAMES:
                self.received.append((time.time() - self.start, data))
            else:
                self.dropped += 1
        return n

    def wait(self, seconds):
        """Reads for up to seconds (bounded by time and by MAX_FRAMES)."""
        end = time.time() + seconds
        while time.time() < end and len(self.received) < MAX_FRAMES:
            r, _, _ = select.select([self.sock], [], [], max(0.0, min(0.2, end - time.time())))
            if r:
                self.drain()

    def find(self, frames):
        """None when every frame of the list was received, in that order
        (other frames between them are allowed), else the first missing."""
        i = 0
        for _, data in self.received:
            if i < len(frames) and data == frames[i]:
                i += 1
        return None if i == len(frames) else frames[i]

    def close(self):
        self.sock.close()


def hexdump(data, limit=64):
    h = data[:limit].hex()
    return h + ("..." if len(data) > limit else "") + f" ({len(data)} bytes)"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, required=True, help="the peer's own UDP port (QEMU's udp=)")
    ap.add_argument("--qemu-port", type=int, required=True, help="QEMU's port (its localaddr=)")
    ap.add_argument("--send", action="append", default=[], help="a frame to send first (hex, ramp:N, zero:N)")
    ap.add_argument("--seconds", type=float, default=10, help="how long to listen (at most 600)")
    a = ap.parse_args()
    p = Peer("peer", a.port, a.qemu_port)
    for f in a.send:
        p.send(parse_frame(f))
    p.wait(min(a.seconds, 600))
    for t, data in p.received:
        print(f"{t:8.3f} {hexdump(data, 1 << 16)}")
    if p.strangers:
        print(f"{p.strangers} datagrams from elsewhere ignored", file=sys.stderr)
    p.close()


if __name__ == "__main__":
    main()
