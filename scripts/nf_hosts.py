#!/usr/bin/env python3
"""The host ends of the packet-filter guest tests (tests/guest/nf_*.test):
small servers and clients run in the hosts' namespaces.

  nf_hosts.py serve-tcp ADDR PORT     accept one connection, send it the
                                      peer address it came from, close
  nf_hosts.py serve-udp ADDR PORT     answer one datagram with its source
                                      address
  nf_hosts.py ask-tcp ADDR PORT WANT  connect (retrying while refused or
                                      unreachable, up to 10 s), read the
                                      answer; exit 0 when it is WANT
  nf_hosts.py ask-udp ADDR PORT WANT  the same with a datagram
  nf_hosts.py refused ADDR PORT       exit 0 when the connection is refused
  nf_hosts.py hold ADDR PORT          accept one connection, read to its end,
                                      wait 2 s, close
  nf_hosts.py talk ADDR PORT          connect, send, wait 3 s, close, wait
                                      for the peer's close
  nf_hosts.py listening tcp|udp PORT  wait (up to 10 s) until a socket of
                                      this namespace listens on PORT, without
                                      connecting: a client that retries a
                                      refused connection makes a new one

Servers give up after 30 s; a server meant to run beside the test's other
commands is started in the background by the test file."""
import socket
import sys
import time


def listener(addr, port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    s.listen(1)
    s.settimeout(30)
    return s


def connect(addr, port):
    end = time.time() + 10
    while True:
        try:
            return socket.create_connection((addr, port), timeout=5)
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.2)


def listening(proto, port):
    want_state = "0A" if proto == "tcp" else None  # LISTEN; any bound UDP socket
    end = time.time() + 10
    while time.time() < end:
        with open(f"/proc/net/{proto}") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[1].split(":")[1], 16) == port and want_state in (None, fields[3]):
                    return 0
        time.sleep(0.1)
    print(f"listening {proto} {port}: nothing listens")
    return 1


def main(argv):
    cmd, addr, port = argv[0], argv[1], int(argv[2])
    if cmd == "listening":
        return listening(addr, port)
    if cmd == "serve-tcp":
        c, peer = listener(addr, port).accept()
        c.sendall(peer[0].encode())
        c.close()
    elif cmd == "serve-udp":
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind((addr, port))
        u.settimeout(30)
        _, peer = u.recvfrom(512)
        u.sendto(peer[0].encode(), peer)
    elif cmd == "ask-tcp":
        r = connect(addr, port).recv(64).decode()
        print(f"ask-tcp {addr}:{port}: {r!r}")
        return r != argv[3]
    elif cmd == "ask-udp":
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(1)
        for _ in range(10):
            u.sendto(b"who", (addr, port))
            try:
                r, src = u.recvfrom(64)
                break
            except socket.timeout:
                continue
        else:
            print(f"ask-udp {addr}:{port}: no answer")
            return 1
        print(f"ask-udp {addr}:{port}: {r!r} from {src}")
        return r.decode() != argv[3] or src != (addr, port)
    elif cmd == "refused":
        try:
            socket.create_connection((addr, port), timeout=5)
        except ConnectionRefusedError:
            return 0
        except OSError as e:
            print(f"refused {addr}:{port}: {e}")
            return 1
        print(f"refused {addr}:{port}: connected")
        return 1
    elif cmd == "hold":
        c, _ = listener(addr, port).accept()
        c.settimeout(30)
        while c.recv(512):
            pass
        time.sleep(2)
        c.close()
    elif cmd == "talk":
        s = connect(addr, port)
        s.sendall(b"hello")
        time.sleep(3)
        s.shutdown(socket.SHUT_WR)
        s.settimeout(10)
        while s.recv(512):
            pass
        s.close()
    else:
        print(f"nf_hosts: unknown command {cmd}")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
