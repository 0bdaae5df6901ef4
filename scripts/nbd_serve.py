#!/usr/bin/env python3
"""The host's network block device servers for the guest tests
(scripts/guest-test.py, "nbd:" lines): qemu-nbd (Debian's qemu-utils) or
nbd-server (Debian's nbd-server) serving a volume's image under an export
name on a free port of 127.0.0.1, in a process group of its own so a test
can stop, continue or kill it whole."""
import os
import signal
import socket
import subprocess
import time

SERVERS = ("qemu-nbd", "nbd-server")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening(port):
    """True when a socket listens on 127.0.0.1:port (read from /proc, so
    the server sees no probing connection)."""
    want = f"0100007F:{port:04X}"
    for table in ("/proc/net/tcp",):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            return False
        for ln in lines:
            f = ln.split()
            if len(f) > 3 and f[1] == want and f[3] == "0A":
                return True
    return False


class Server:
    def __init__(self, kind, image, export, work, log_path):
        if kind not in SERVERS:
            raise ValueError(f"unknown server {kind!r}")
        self.kind = kind
        self.port = free_port()
        self.log = open(log_path, "w")
        if kind == "qemu-nbd":
            # -t: the next connection after one ends is served too.
            cmd = ["qemu-nbd", "-f", "raw", "-b", "127.0.0.1", "-p", str(self.port), "-x", export, "-t", image]
        else:
            conf = os.path.join(work, f"nbd-server-{self.port}.conf")
            with open(conf, "w") as f:
                f.write(f"[generic]\n\tlistenaddr = 127.0.0.1\n\tport = {self.port}\n"
                        f"[{export}]\n\texportname = {image}\n")
            cmd = ["nbd-server", "-C", conf, "-d"]
        self.log.write("$ " + " ".join(cmd) + "\n")
        self.log.flush()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        end = time.time() + 15
        while not listening(self.port):
            if self.proc.poll() is not None or time.time() > end:
                self.stop()
                raise OSError(f"{kind} did not listen on 127.0.0.1:{self.port}")
            time.sleep(0.05)

    def signal(self, name):
        """Sends SIGname (STOP, CONT, KILL, TERM) to the server's group."""
        sig = getattr(signal, "SIG" + name.upper(), None)
        if sig is None:
            raise OSError(f"no signal {name!r}")
        self.log.write(f"signal {name}\n")
        self.log.flush()
        try:
            os.killpg(self.proc.pid, sig)
        except ProcessLookupError:
            raise OSError(f"{self.kind} is gone")

    def stop(self):
        """Ends the server (its writes are in the image once it is gone)."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGCONT)
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        # Children of the group outlive a parent that went first.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.log.write(f"ended (exit {self.proc.returncode})\n")
        self.log.close()
