#!/usr/bin/env python3
"""Known-answer packets for the ESP and AH tests: HMAC-MD5 from hashlib,
DES and triple DES in CBC mode from the host's openssl command. Writes
vectors.h next to this script; run it again after changing a case."""
import hashlib
import hmac
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))

DES_KEY = bytes.fromhex("0123456789abcdef")
DES3_KEY = bytes.fromhex("0123456789abcdeffedcba987654321089abcdef01234567")
AUTH_KEY = bytes.fromhex("00112233445566778899aabbccddeeff")
SALT = bytes.fromhex("a1b2c3d4e5f60718")


def cbc(cipher, key, iv, data):
    assert len(data) % 8 == 0
    name = {"des": "-des-cbc", "des3": "-des-ede3-cbc"}[cipher]
    cmd = ["openssl", "enc", name, "-nopad", "-K", key.hex(), "-iv", iv.hex()]
    if cipher == "des":
        cmd[2:2] = ["-provider", "legacy", "-provider", "default"]
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ip_header(tos, tot_len, ident, frag, ttl, proto, src, dst, options=b""):
    ihl = (20 + len(options)) // 4
    h = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, tos, tot_len, ident, frag, ttl, proto, 0, bytes(src), bytes(dst))
    h += options
    return finish(h)


def finish(pkt):
    """The header checksum, which the local output sets last."""
    ihl = (pkt[0] & 15) * 4
    pkt = bytearray(pkt)
    pkt[10:12] = b"\0\0"
    pkt[10:12] = struct.pack("!H", csum(bytes(pkt[:ihl])))
    return bytes(pkt)


def with_len(hdr, total):
    h = bytearray(hdr)
    h[2:4] = struct.pack("!H", total)
    return finish(bytes(h))


def esp_body(cipher, key, spi, seq, payload, nexthdr, pad=None, padlen=None):
    """SPI .. ICV of an ESP packet; pad/padlen override the trailer."""
    clen = (len(payload) + 2 + 7) // 8 * 8
    n = clen - len(payload) - 2
    if pad is None:
        pad = bytes(range(1, n + 1))
    assert len(pad) == n
    trailer = pad + bytes([n if padlen is None else padlen, nexthdr])
    iv = cbc(cipher, key, SALT, b"\0\0\0\0" + struct.pack("!I", seq))
    ct = cbc(cipher, key, iv, payload + trailer)
    head = struct.pack("!II", spi, seq) + iv + ct
    return head + hmac.new(AUTH_KEY, head, hashlib.md5).digest()[:12]


def esp_transport(cipher, key, hdr, spi, seq, payload, nexthdr, **kw):
    body = esp_body(cipher, key, spi, seq, payload, nexthdr, **kw)
    h = bytearray(hdr)
    h[9] = 50
    return with_len(bytes(h), len(hdr) + len(body)) + body


def esp_tunnel(cipher, key, outer_tos, frag, ttl, src, dst, spi, seq, inner, nexthdr=4, **kw):
    body = esp_body(cipher, key, spi, seq, inner, nexthdr, **kw)
    return ip_header(outer_tos, 20 + len(body), 0, frag, ttl, 50, src, dst) + body


def ah_transport(hdr, spi, seq, payload, nexthdr):
    ihl = (hdr[0] & 15) * 4
    total = ihl + 24 + len(payload)
    ah = struct.pack("!BBHII", nexthdr, 4, 0, spi, seq)
    # The ICV's view: tos, fragment word, ttl, checksum and the mutable
    # options zero, the AH ICV field zero.
    m = bytearray(hdr)
    m[1] = 0
    m[2:4] = struct.pack("!H", total)
    m[6:8] = b"\0\0"
    m[8] = 0
    m[9] = 51
    m[10:12] = b"\0\0"
    i = 20
    while i < ihl:
        t = m[i]
        if t == 0:
            break
        if t == 1:
            i += 1
            continue
        ln = m[i + 1]
        if t not in (130, 133, 134, 148, 149):
            m[i:i + ln] = bytes(ln)
        i += ln
    icv = hmac.new(AUTH_KEY, bytes(m) + ah + bytes(12) + payload, hashlib.md5).digest()[:12]
    h = bytearray(hdr)
    h[9] = 51
    return with_len(bytes(h), total) + ah + icv + payload


def carr(name, data):
    rows = [", ".join("0x%02x" % b for b in data[i:i + 12]) for i in range(0, len(data), 12)]
    return "static const unsigned char %s[%d] = {\n\t%s,\n};\n" % (name, len(data), ",\n\t".join(rows))


def main():
    a = [10, 0, 0, 1]
    b = [10, 0, 0, 2]
    ga = [192, 168, 1, 1]
    gb = [192, 168, 2, 1]
    udp = struct.pack("!HHHH", 4000, 5000, 37, 0) + b"the quick brown fox jumps ove"
    t_hdr = ip_header(0x10, 20 + len(udp), 0x1234, 0x4000, 64, 17, a, b)
    t_plain = t_hdr + udp
    inner_udp = struct.pack("!HHHH", 53, 1053, 8 + 41, 0) + bytes(range(41))
    # Inner tos: DSCP 0x28 with a congestion mark.
    u_hdr = ip_header(0x2B, 20 + len(inner_udp), 0x0042, 0x4000, 63, 17, a, b)
    u_plain = u_hdr + inner_udp
    opts = bytes([148, 4, 0, 0]) + bytes([7, 7, 4, 0, 0, 0, 0]) + b"\0"
    ah_hdr = ip_header(0x08, 32 + len(udp), 0x0777, 0x0000, 32, 17, a, b, opts)
    ah_plain = ah_hdr + udp

    cases = [
        ("t_plain", t_plain),
        ("t_esp", esp_transport("des3", DES3_KEY, t_hdr, 0x1001, 1, udp, 17)),
        ("u_plain", u_plain),
        # Outer: the inner DSCP, ECT(0) for the mark, DF copied, the route's ttl.
        ("u_esp", esp_tunnel("des", DES_KEY, 0x2A, 0x4000, 64, ga, gb, 0x2002, 7, u_plain)),
        ("ah_plain", ah_plain),
        ("ah_pkt", ah_transport(ah_hdr, 0x3003, 5, udp, 17)),
        # Well authenticated, badly formed.
        ("bad_pad", esp_transport("des3", DES3_KEY, t_hdr, 0x1001, 2, udp[:36], 17, pad=bytes([1, 3]))),
        ("bad_padlen", esp_transport("des3", DES3_KEY, t_hdr, 0x1001, 3, udp, 17, padlen=40)),
        ("dummy", esp_transport("des3", DES3_KEY, t_hdr, 0x1001, 4, udp, 59)),
        ("u_not_ipip", esp_tunnel("des", DES_KEY, 0x2A, 0x4000, 64, ga, gb, 0x2002, 8, inner_udp, nexthdr=17)),
    ]
    out = ["// Generated by gen_vectors.py: do not edit.", "#pragma once", ""]
    for name, key in (("des_key", DES_KEY), ("des3_key", DES3_KEY), ("auth_key", AUTH_KEY), ("iv_salt", SALT)):
        out.append(carr(name, key))
    for name, data in cases:
        out.append(carr(name, data))
    with open(os.path.join(HERE, "vectors.h"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
