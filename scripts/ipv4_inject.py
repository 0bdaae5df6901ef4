#!/usr/bin/env python3
"""Broken and fragmented IPv4 frames from a test host to the board, for
tests/guest/ipv4_malformed.test: run inside host a's namespace (a "host:"
line) as `python3 scripts/ipv4_inject.py CASE`. The frames go out of tap0
through a packet socket, addressed to the board's eth0 (the MAC address of
vesk-eth.dts) from 10.1.0.2 to 10.1.0.1; every datagram is an ICMP echo
request, so a board that took a broken one would answer it.

Exit status 0 when the board answered as the case expects: no echo reply
for a dropped frame, a parameter problem pointing at a bad option, the
replies to datagrams glued from overlapping fragments with the data that
must win, a reassembly time-out for a lone first fragment. The board's
counters are checked by the guest (usr/tests/ipv4_test.c)."""
import os
import socket
import struct
import sys
import time

IFNAME = "tap0"
BOARD_MAC = bytes.fromhex("0200000" "0e001")
SRC = socket.inet_aton("10.1.0.2")
DST = socket.inet_aton("10.1.0.1")
ICMP_ID = os.getpid() & 0xFFFF


def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def echo(seq, data):
    """An ICMP echo request with its checksum."""
    head = struct.pack("!BBHHH", 8, 0, 0, ICMP_ID, seq)
    c = csum(head + data)
    return struct.pack("!BBHHH", 8, 0, c, ICMP_ID, seq) + data


def ip_header(payload_len, ident=1, frag=0, version=4, ihl=None, total=None, options=b"", check=None):
    """An IPv4 header; ihl and total default to the true values, check to
    the right checksum."""
    ihl = ihl if ihl is not None else 5 + len(options) // 4
    total = total if total is not None else 20 + len(options) + payload_len
    h = struct.pack("!BBHHHBBH4s4s", version << 4 | ihl, 0, total, ident, frag, 64, 1, 0, SRC, DST) + options
    c = check if check is not None else csum(h)
    return h[:10] + struct.pack("!H", c) + h[12:]


class Link:
    def __init__(self):
        with open(f"/sys/class/net/{IFNAME}/address") as f:
            self.mac = bytes.fromhex(f.read().strip().replace(":", ""))
        self.tx = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
        self.tx.bind((IFNAME, 0))
        # Everything ICMP the host receives, to see the board's answers.
        self.rx = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)

    def send(self, packet):
        frame = BOARD_MAC + self.mac + b"\x08\x00" + packet
        self.tx.send(frame + bytes(max(0, 60 - len(frame))))

    def answers(self, seconds):
        """(type, code, ICMP message) of each ICMP packet from the board
        within the time."""
        end = time.time() + seconds
        while (left := end - time.time()) > 0:
            self.rx.settimeout(left)
            try:
                pkt = self.rx.recv(65535)
            except socket.timeout:
                return
            ihl = (pkt[0] & 15) * 4
            if pkt[12:16] == DST and len(pkt) >= ihl + 8:
                yield pkt[ihl], pkt[ihl + 1], pkt[ihl:]


def is_our_reply(msg, seq=None):
    return msg[0] == 0 and struct.unpack("!H", msg[4:6])[0] == ICMP_ID and \
        (seq is None or struct.unpack("!H", msg[6:8])[0] == seq)


def no_reply(link, packet):
    """A frame the board must drop: nothing answers it."""
    link.send(packet)
    for t, _, msg in link.answers(0.5):
        if (t == 0 and is_our_reply(msg)) or t in (3, 11, 12):
            print(f"answered: type {t}: {msg[:32].hex()}")
            return False
    return True


def header_case(**kw):
    def run(link):
        icmp = echo(1, b"malformed" + bytes(7))
        return no_reply(link, ip_header(len(icmp), **kw) + icmp)
    return run


def bad_checksum(link):
    icmp = echo(1, bytes(16))
    good = csum(ip_header(len(icmp), check=0))
    return no_reply(link, ip_header(len(icmp), check=good ^ 0x1234) + icmp)


def ihl_past_packet(link):
    # 60 header bytes claimed; the padded frame holds 46.
    icmp = echo(1, bytes(8))
    return no_reply(link, ip_header(len(icmp), ihl=15, total=60) + icmp)


def options_overrun(link):
    """Record route claiming 8 bytes where the header has 4 left: parameter
    problem pointing at the option (offset 20)."""
    icmp = echo(1, bytes(16))
    link.send(ip_header(len(icmp), options=bytes([7, 8, 4, 0])) + icmp)
    for t, code, msg in link.answers(3):
        if t == 0 and is_our_reply(msg):
            print("the broken datagram was answered")
            return False
        if t == 12:
            quoted = msg[8:]
            ok = code == 0 and msg[4] == 20 and quoted[20:24] == bytes([7, 8, 4, 0]) and quoted[12:20] == SRC + DST
            print(f"parameter problem code {code} pointer {msg[4]}: {'ok' if ok else msg[:40].hex()}")
            return ok
    print("no parameter problem")
    return False


def fragments(ident, datagram, pieces):
    """The IP packets of the (offset, end, more fragments, data) pieces of
    datagram; a piece's data None is the datagram's own bytes there."""
    out = []
    for off, end, more, data in pieces:
        body = data if data is not None else datagram[off:end]
        out.append(ip_header(len(body), ident=ident, frag=(0x2000 if more else 0) | off // 8) + body)
    return out


def frag_overlap(link):
    """Two echo requests of 48 bytes in three pieces; the middle piece
    overlaps the first by 8 bytes with other data. Whatever the order, the
    bytes at 16..24 come from the first piece (earlier data wins at the
    front of a newcomer, a newcomer at the back of an older one): the
    echo's checksum holds only for those, and the reply carries them."""
    want = {}
    for seq, order in ((1, (1, 0, 2)), (2, (0, 1, 2))):
        data = bytes(range(seq * 40, seq * 40 + 40))
        whole = echo(seq, data)
        want[seq] = whole[8:]
        # Only the overlap of the middle piece is other data.
        pieces = [(0, 24, True, None), (16, 40, True, b"\xee" * 8 + whole[24:40]), (40, 48, False, None)]
        packets = fragments(0x4000 + seq, whole, pieces)
        for i in order:
            link.send(packets[i])
            time.sleep(0.01)
    got = {}
    for t, _, msg in link.answers(3):
        if is_our_reply(msg):
            seq = struct.unpack("!H", msg[6:8])[0]
            got[seq] = msg[8:]
            if len(got) == 2:
                break
    for seq in (1, 2):
        if got.get(seq) != want[seq]:
            print(f"datagram {seq}: reply {got.get(seq, b'').hex()} wanted {want[seq].hex()}")
            return False
    return True


def frag_oversize(link):
    """Fragments that fill 0..65536 of one datagram: glued, it would be
    65556 bytes. The board refuses it; nothing answers."""
    ident = 0x5000
    off = 0
    while off < 65120:
        body = bytes(1480) if off else echo(1, bytes(1472))
        link.send(ip_header(len(body), ident=ident, frag=0x2000 | off // 8) + body)
        off += 1480
        time.sleep(0.01)
    body = bytes(65536 - off)
    return no_reply(link, ip_header(len(body), ident=ident, frag=off // 8) + body)


def frag_timeout(link):
    """The first of two fragments only: after the board's reassembly time
    it sends time exceeded, reassembly (11/1) quoting that fragment."""
    whole = echo(1, bytes(40))
    first = fragments(0x6000, whole, [(0, 24, True, None)])[0]
    link.send(first)
    for t, code, msg in link.answers(10):
        if t == 11:
            quoted = msg[8:]
            ok = code == 1 and quoted[4:6] == b"\x60\x00" and quoted[12:20] == SRC + DST
            print(f"time exceeded code {code}: {'ok' if ok else msg[:40].hex()}")
            return ok
        if t == 0 and is_our_reply(msg):
            print("a lone fragment was answered")
            return False
    print("no time exceeded")
    return False


CASES = {
    "bad-version": header_case(version=6),
    "ihl-4": header_case(ihl=4),
    "ihl-past-packet": ihl_past_packet,
    "totlen-below-header": header_case(total=16),
    "totlen-past-frame": header_case(total=1000),
    "bad-checksum": bad_checksum,
    "options-overrun": options_overrun,
    "frag-overlap": frag_overlap,
    "frag-oversize": frag_oversize,
    "frag-timeout": frag_timeout,
}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        raise SystemExit(f"usage: {sys.argv[0]} {'|'.join(CASES)}")
    ok = CASES[sys.argv[1]](Link())
    print(f"{sys.argv[1]}: {'ok' if ok else 'FAILED'}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
