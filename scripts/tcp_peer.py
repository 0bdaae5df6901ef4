#!/usr/bin/env python3
"""The host's side of the TCP guest tests: the board's /bin/stream sends
its pattern (byte i is (i >> 8) * 31 + i) and half-closes, the other side
checks every byte and answers with the pattern.

  tcp_peer.py serve ADDR PORT EXPECT ANSWER    accept one connection
  tcp_peer.py connect ADDR PORT SEND EXPECT     connect and send first

serve: receives until the board's end of stream, checks EXPECT bytes of
the pattern, sends ANSWER bytes of it and closes. connect: sends SEND
bytes, half-closes, receives until the end of stream and checks EXPECT
bytes. Exit status 0 when everything arrived as it should."""
import socket
import sys

TIMEOUT = 50


def pattern(n):
    return bytes((((i >> 8) * 31 + i) & 255) for i in range(n))


def receive_all(s):
    chunks = []
    while True:
        b = s.recv(65536)
        if not b:
            return b"".join(chunks)
        chunks.append(b)


def check(got, n):
    want = pattern(n)
    if got == want:
        return True
    bad = next((i for i in range(min(len(got), n)) if got[i] != want[i]), min(len(got), n))
    print(f"received {len(got)} bytes, wanted {n}: first difference at {bad}")
    return False


def main(argv):
    if len(argv) != 6 or argv[1] not in ("serve", "connect"):
        raise SystemExit(__doc__)
    mode, addr, port, a, b = argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5])
    if mode == "serve":
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind((addr, port))
        ls.listen(1)
        ls.settimeout(TIMEOUT)
        s, _ = ls.accept()
        s.settimeout(TIMEOUT)
        ok = check(receive_all(s), a)
        s.sendall(pattern(b))
        s.close()
    else:
        s = socket.create_connection((addr, port), timeout=TIMEOUT)
        s.sendall(pattern(a))
        s.shutdown(socket.SHUT_WR)
        ok = check(receive_all(s), b)
        s.close()
    print("ok" if ok else "bad")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
