#!/usr/bin/env python3
"""tcp_relay.py PORT: joins its standard input and output to a TCP
connection to 127.0.0.1:PORT, until either side ends.

QEMU's user-mode network runs it for each guest connection to a guestfwd
address ("guestfwd=tcp:ADDR:PORT-cmd:..."). The chardev form of guestfwd
would reach the same server, but QEMU never tells the guest when the
server closes that connection; through this relay the server's close
(or death) is the guest connection's end, as it would be on a real
network."""
import os
import select
import socket
import sys


def main():
    port = int(sys.argv[1])
    try:
        conn = socket.create_connection(("127.0.0.1", port), timeout=10)
    except OSError as e:
        sys.stderr.write(f"tcp_relay: 127.0.0.1:{port}: {e}\n")
        return 1
    conn.settimeout(None)
    try:
        relay(conn)
    except OSError:
        pass
    return 0


def relay(conn):
    watch = [0, conn]
    while watch:
        ready, _, _ = select.select(watch, [], [])
        if 0 in ready:
            data = os.read(0, 65536)
            if data:
                conn.sendall(data)
            else:
                # The guest half-closed: pass it on, keep reading.
                conn.shutdown(socket.SHUT_WR)
                watch.remove(0)
        if conn in ready:
            try:
                data = conn.recv(65536)
            except ConnectionError:
                data = b""
            if not data:
                return
            while data:
                data = data[os.write(1, data):]


if __name__ == "__main__":
    sys.exit(main())
