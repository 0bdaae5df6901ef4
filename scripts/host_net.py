#!/usr/bin/env python3
"""Hosts for the board's network tests: each is a network namespace of the
test's own (made with iproute2's `ip netns`, removed at the end) holding a
tap device whose other end is one board controller (QEMU's
`-netdev tap,fd=N`: the runner opens the tap inside the namespace and hands
QEMU the descriptor). The host's own tools (ping, ip, python3) run inside
the namespace, so nothing leaves this machine and two hosts on two
controllers reach each other only through the board.

A lossy host ("nic: ID lossy ADDR/LEN") is the same namespace behind a
link that loses and reorders IPv4 frames: QEMU's end is a socket netdev
over UDP on 127.0.0.1 whose other end is a relay thread here, passing
frames between it and the tap, dropping some and holding others back
behind the next, from a fixed seed so that runs repeat.

Used by guest-test.py ("nic: ID host ADDR/LEN", "nic: ID lossy ADDR/LEN"
and "host: ID COMMAND"); needs root (CI runs as root)."""
import ctypes
import fcntl
import os
import random
import struct
import select
import socket
import subprocess
import threading
import time

CLONE_NEWNET = 0x40000000
TUNSETIFF = 0x400454CA
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000

_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))


def _ip(*args):
    r = subprocess.run(["ip"] + list(args), capture_output=True, text=True)
    if r.returncode:
        raise OSError(f"ip {' '.join(args)}: {r.stderr.strip()}")


class Host:
    """One namespace with one tap ("tap0"); addr is "A.B.C.D/LEN"."""

    IFNAME = "tap0"

    def __init__(self, nic_id, addr):
        self.name = nic_id
        self.ns = f"orv{os.getpid()}-{random.randrange(1 << 24):06x}-{nic_id}"
        self.fd = None
        _ip("netns", "add", self.ns)
        try:
            # No IPv6 chatter (solicitations, address checks) on the link.
            self.run_checked("echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6; "
                             "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6")
            self.fd = self._open_tap()
            _ip("-n", self.ns, "link", "set", "lo", "up")
            _ip("-n", self.ns, "addr", "add", addr, "dev", self.IFNAME)
            _ip("-n", self.ns, "link", "set", self.IFNAME, "up")
        except Exception:
            self.close()
            raise

    def _open_tap(self):
        # setns changes only the calling thread: the runner's boots may
        # run on parallel threads.
        home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        there = os.open(f"/run/netns/{self.ns}", os.O_RDONLY)
        try:
            _setns(there)
            try:
                fd = os.open("/dev/net/tun", os.O_RDWR)
                ifr = struct.pack("16sH", self.IFNAME.encode(), IFF_TAP | IFF_NO_PI) + bytes(22)
                fcntl.ioctl(fd, TUNSETIFF, ifr)
            finally:
                _setns(home)
        finally:
            os.close(home)
            os.close(there)
        os.set_inheritable(fd, True)
        return fd

    def netdev(self):
        return f"tap,id={self.name},fd={self.fd}"

    def qemu_fds(self):
        """The descriptors QEMU must inherit for this host."""
        return [self.fd]

    def run(self, command, timeout=60):
        """(exit status, output) of a shell command run in the namespace;
        a command still running after timeout seconds is killed (status
        None)."""
        try:
            r = subprocess.run(["ip", "netns", "exec", self.ns, "sh", "-c", command], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=timeout)
            return r.returncode, r.stdout
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
            return None, out

    def run_checked(self, command):
        status, out = self.run(command, timeout=10)
        if status != 0:
            raise OSError(f"{command!r} in {self.ns}: {out.strip()}")

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)


class LossyHost(Host):
    """A Host whose link drops one IPv4 frame in `drop` and holds one in
    `hold` back behind the next frame of its direction (or for HOLD_S at
    most), both directions alike. Other frames (ARP) pass untouched."""

    HOLD_S = 0.05
    MAX_FRAME = 65536

    def __init__(self, nic_id, addr, drop=40, hold=20, seed=7):
        super().__init__(nic_id, addr)
        self.rng = random.Random(seed)
        self.drop, self.hold = drop, hold
        self.counts = {"passed": 0, "dropped": 0, "held": 0}
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        self.qemu_port = probe.getsockname()[1]
        probe.close()
        self.stop = False
        self.thread = threading.Thread(target=self._relay, daemon=True)
        self.thread.start()

    def netdev(self):
        return (f"socket,id={self.name},udp=127.0.0.1:{self.udp.getsockname()[1]},"
                f"localaddr=127.0.0.1:{self.qemu_port}")

    def qemu_fds(self):
        return []

    def _relay(self):
        to_host = lambda f: os.write(self.fd, f)
        # A wire pads short frames to its minimum of 60 bytes; the tap does
        # not, and the controller drops runts.
        to_board = lambda f: self.udp.sendto(f.ljust(60, b"\0"), ("127.0.0.1", self.qemu_port))
        held = {}  # direction -> (frame, when)
        while not self.stop:
            r, _, _ = select.select([self.udp, self.fd], [], [], 0.01)
            now = time.monotonic()
            for src in r:
                if src is self.udp:
                    frame, peer = self.udp.recvfrom(self.MAX_FRAME)
                    if peer != ("127.0.0.1", self.qemu_port):
                        continue
                    self._pass(frame, to_host, held, "up", now)
                else:
                    try:
                        frame = os.read(self.fd, self.MAX_FRAME)
                    except OSError:
                        return
                    self._pass(frame, to_board, held, "down", now)
            for way, (frame, when, send) in list(held.items()):
                if now - when >= self.HOLD_S:
                    del held[way]
                    send(frame)

    def _pass(self, frame, send, held, way, now):
        ipv4 = len(frame) >= 14 and frame[12:14] == b"\x08\x00"
        if ipv4 and self.rng.randrange(self.drop) == 0:
            self.counts["dropped"] += 1
            return
        if ipv4 and way not in held and self.rng.randrange(self.hold) == 0:
            self.counts["held"] += 1
            held[way] = (frame, now, send)
            return
        self.counts["passed"] += 1
        send(frame)
        if way in held:
            send(held.pop(way)[0])

    def close(self):
        self.stop = True
        if self.thread.is_alive():
            self.thread.join(1)
        self.udp.close()
        super().close()
