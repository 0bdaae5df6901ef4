#!/usr/bin/env python3
"""Boot one guest test on the emulated board and judge it from the serial
console.

A test file (tests/guest/NAME.test) holds "key: value" lines:
  image:    orvane or orvane-test (default orvane-test)
  bootargs: the kernel command line; @HOSTTIME@ becomes the host's time
            in seconds since 1970 when the board tree is built
  mem:      memory in MB (default 512)
  timeout:  seconds (default 60)
  expect:   a regular expression that must appear, in the order given
  forbid:   a regular expression that must not appear (a panic and an oops
            always fail unless listed under allow)
  allow:    one of the default forbidden texts that this test expects
  done:     a regular expression after which the run stops (default: the
            last expect)
  exit:     yes: QEMU must end by itself before the timeout (a board reset
            under -no-reboot), after every expect; done is then not used
  after:    a regular expression; the "type", "peer-send" and "monitor"
            lines after it act once it appears on the console, in the order
            given (each "after" waits for its line after the line that
            released the one before)
  type:     the text to write to the serial console's input (backslash
            escapes such as \\r allowed)
  board:    the board tree source, a file beside --dts (default: --dts
            itself), e.g. vesk-eth.dts for the Ethernet controllers
  nic:      "ID [peer|user [tftp=DIR]|host ADDR/LEN|lossy ADDR/LEN]": one SoC Ethernet
            controller (-device eTSEC; the first at platform offset 0, the
            next at 0x1000, in the order given) on a netdev named ID: "peer"
            (default) a socket netdev over UDP on 127.0.0.1 whose other end
            is the runner's peer (scripts/eth_peer.py; both ports chosen
            free at run time), "user" QEMU's user-mode network with
            restrict=on (with tftp=DIR its TFTP server at 10.0.2.2 serves
            DIR, a directory of the tree), "host ADDR/LEN" a tap whose other end is a host
            of the test's own: a network namespace with that address on
            its "tap0" (scripts/host_net.py; needs root), "lossy ADDR/LEN"
            the same host behind a relay that drops and reorders IPv4
            frames from a fixed seed (host_net.LossyHost)
  twin:     the kernel command line of a second guest (the same image,
            board and initramfs) whose one controller is linked to the
            controller of the "nic: ID twin" line through a relay of the
            runner; its console goes to NAME.twin.log, where the default
            forbidden texts fail the test too
  twin-expect: a regular expression that must appear on the twin's
            console, in the order given
  wire-expect: "PROTO N": at least N IPv4 frames of protocol PROTO crossed
            the twin link (either way)
  wire-forbid: "PROTO": no IPv4 frame of protocol PROTO crossed the link
  wire-tamper: "PROTO N": the relay flips the last byte of the Nth IPv4
            frame of protocol PROTO from the twin to the board
  host:     "ID COMMAND": a shell command run in the host of controller ID
            (acts like "type": after an "after", in order); it must exit 0
            within 60 seconds, and its output goes to NAME.peer
  peer-send: "ID FRAME": the peer of controller ID sends FRAME (hex bytes,
            "ramp:N" for N bytes 0, 1, 2, ..., "zero:N" for N zeros) to
            the board
  peer-expect: "ID FRAME": the peer of ID must receive FRAME byte for byte;
            several lines must arrive in the order given (other frames
            between them are allowed); the frames each peer received are
            kept in build/guest-logs/NAME.peer
  monitor:  a command for QEMU's monitor (e.g. "set_link ID off"), given
            on a local socket; its exchanges go to NAME.peer too. Without
            a monitor or screendump line the monitor is off
  nbd:      "NIC PORT SERVER VOLUME EXPORT": the host's SERVER (qemu-nbd or
            nbd-server, scripts/nbd_serve.py) serves volume VOLUME's image
            under the export name EXPORT on a free port of 127.0.0.1; the
            guest reaches it at 10.0.2.100:PORT through the user-mode
            network of NIC (a guestfwd running scripts/tcp_relay.py, which
            passes the server's close on to the guest). The image is the
            server's alone during the boot: the checks after it see what
            the server left (digest "vol:VOLUME", volume-check)
  nbd-signal: "PORT SIGNAL": the server of PORT gets SIGNAL (STOP, CONT,
            KILL, ...; acts like "type": after an "after", in order)
  screendump: "ROW TEXT" or "* TEXT": QEMU's monitor takes a picture of the
            VGA display (screendump, kept as NAME.screen.ppm) and decodes it
            as a text screen drawn with the code font of the guest program
            usr/tests/vt_vga_screen_test.c (each glyph's scan line 4 holds
            its code, line 5 the complement; 9 or 8 pixels by 16 a cell, the
            left 8 columns read against the cell's own background); TEXT
            must begin row ROW (from 0) or, with *, appear anywhere. The
            decoded screen goes to NAME.peer; a mismatch fails the run
            (acts like "monitor")
  qmp:      a QMP command for QEMU (one JSON object, e.g. input-send-event
            with absolute axes, which the monitor cannot give), on a local
            socket like the monitor's (acts like "monitor"); an error
            answer fails the run
  dts:      a line of tree source added after the board tree (several
            lines add up), e.g. "/ { /delete-node/ memory; };"
  memreserve: "BASE SIZE", a /memreserve/ entry of the tree
  blob:     "OFFSET VALUE": the built blob gets the 32-bit big-endian word
            VALUE at byte OFFSET, and is written over QEMU's copy of the
            tree (QEMU refuses or repacks a broken -dtb) at blobaddr
  blobaddr: where QEMU places the tree (default: as QEMU does, 24 MB past
            the end of the loaded image, down to a megabyte: 0x1800000
            for an image under 1 MB)
  corrupt:  "FIRST-LAST": one boot per seed, each with one byte of the blob
            changed at random (position and value from the seed), written
            like blob; every boot must pass on its own, and they run in
            parallel (--seeds overrides the range)
  guest-errors: fail (default): any access QEMU logs under -d guest_errors
            (memory or devices that are not there) fails the test; "log"
            only keeps the lines, for a test that provokes such an access
            on purpose (say why beside it); either way they are kept in
            build/guest-logs/NAME.guest-errors
  guest-error-allow: REGEX: logged accesses that match it do not fail the
            test (say why beside it); several lines add up
  initramfs: builtin (default): only the archive built into the image;
            otherwise a file (relative to the build directory, e.g.
            usr/tests.cpio.gz) loaded beside the kernel at initrd-addr and
            named by the tree's initrd range (orvane,initrd-start/-end)
  initrd-addr: where that file is loaded (default 0x8000000)
  initramfs-cut: N: only the first N bytes of the file are loaded
  initramfs-poke: "OFFSET MASK": the loaded copy's byte at OFFSET is
            XORed with MASK (a negative offset counts from the end); several
            lines add up
  results:  yes: the guest program reports its cases, one line each,
            "UCASE PROGRAM/CASE: PASS" or "UCASE PROGRAM/CASE: FAIL why",
            and closes with "UDONE PROGRAM: N passed, M failed"; every case
            must pass, the closing count must match the lines, and the
            driver prints "CASES guest/NAME: N passed, M failed" for the
            totals of make test. The run stops at the closing line unless
            done says otherwise; an expect "^UDONE ..." places the closing
            line among the other expects (a test that goes on after it)
  readelf:  "TAG ARGS => REGEX": the guest program sends a file as lines
            "UFILE TAG: HEX" and "UFILE TAG zero N" (N zero bytes), closed
            by "UFILE TAG end LENGTH" (a gzip file is unpacked);
            llvm-readelf ARGS on it must print a match of REGEX; several
            lines add up. "UFILE TAG end LENGTH CRC" also gives the CRC-32
            of the whole file, which must match
Disk volumes (scripts/volumes.py; contents are "text:S", "zero:N",
"ramp:N", "pat:N:SEED", "build:PATH" or "vol:NAME[:OFF:LEN]", as described
there; NAME,NAME,... gives one tree, command or patch line to several
volumes):
  volume:   "NAME SIZE OPTIONS": an image of SIZE bytes (K, M allowed) made
            before the boot by mke2fs with OPTIONS (e.g. "-t ext3 -b 1024
            -I 128 -O ^dir_index -J size=1", over the defaults of
            scripts/mke2fs.conf), "-" for a zeroed image, or "erased"
            for one of 0xFF bytes (a flash chip as an erase leaves it);
            "fat:OPTIONS": mkfs.fat with OPTIONS (e.g. "fat:-F 12 -S 512
            -s 1"; -F, -S, -s, -r, -f as mkfs.fat takes them), the tree
            copied in by mmd and mcopy (long names and file times kept);
            "iso:OPTIONS": xorriso makes the image from the tree, with
            OPTIONS before it (e.g. "iso:-rockridge off -joliet on"); SIZE
            is then a limit on what xorriso makes
  volume-tree: "NAME dir PATH", "NAME file PATH CONTENT", "NAME symlink PATH
            TARGET", "NAME hardlink PATH EXISTING", "NAME names DIR N" (N
            empty files with long names), "NAME mode PATH OCTAL", "NAME
            time PATH SECONDS" (the modification and access times): the
            tree mke2fs, mcopy or xorriso populates it from (FAT has no
            links); a file's "vol:NAME" content is volume NAME, declared
            before it (mke2fs leaves that file's zero blocks as holes)
  volume-debugfs: "NAME COMMAND": a debugfs -w command run on the image
            after mke2fs (ea_set, sif, mkdir, ...); a complaint fails
  volume-e2fsck: "NAME OPTIONS": e2fsck run with OPTIONS after that (e.g.
            -fyD, which indexes the large directories)
  volume-xorriso: "NAME COMMAND": xorriso commands after the tree is
            mapped, e.g. "-zisofs block_size=32k -set_filter --zisofs /z --"
  volume-iso-split: "NAME PATH BYTES": after xorriso, PATH's directory
            record becomes two extents, the first BYTES long (whole 2 KB
            blocks) and flagged as not the last (a multi-extent file
            without a 4 GB one)
  volume-patch: "NAME OFFSET HEX": bytes written over the image last; OFFSET
            is terms added with "+", each a number or a place found in the
            image: on ext @super, @gdt, @PATH[:N] (block N of PATH,
            "<INO>" for an inode by number), @inode:PATH, @xattr:PATH; on
            FAT @boot, @fsinfo, @fat[:K], @root, @cluster:N, @entry:PATH,
            @lfn:PATH, @fatent:PATH[:N], @clusternum:PATH[:N] (a number),
            @PATH[:N] (cluster N); on ISO @vd:N, @root, @record:PATH,
            @su:PATH, @ce:PATH, @rr:PATH:SIG, @PATH[:N] (block N). HEX may hold "{FORM:OFFSET[>>N]}", a number found so
            (FORM le16, le32, be32 or both32)
  volume-jffs2: "NAME OFFSET SIZE [OPTIONS]": a jffs2 image of SIZE bytes
            (whole 64 KB erase blocks) made from the volume's tree by the
            host's mkfs.jffs2 (big-endian, 64 KB erase blocks, padded to
            SIZE, with OPTIONS such as -n or -x zlib) is written at OFFSET
            of a volume without mke2fs options ("erased" or "-")
  volume-at: "NAME initrd": the image is the initrd (loaded as initramfs:
            is; the boot copies it to /dev/ram0); "NAME pflash": the image
            is QEMU's CFI flash drive (its size a power of two; the board
            tree's flash node is off unless the test's dts line switches it
            on); "NAME drive:ID": the image is QEMU's drive ID ("-drive
            if=none,id=ID,..." for a device of the qemu line, e.g.
            "-device usb-storage,drive=ID"); "NAME /PATH": the image is the file /PATH of the guest's
            root, a member of an uncompressed archive appended to the
            initramfs file; a volume only used as another's "vol:NAME" file
            needs no volume-at
  digest:   "TAG CONTENT": the guest program's "UDIGEST TAG: CRC LENGTH"
            lines (CRC-32 in hex, as zlib computes it; every line of the
            tag, at least one) match CONTENT
  flash-check: "NAME OFFSET SIZE CHECK": a check, after QEMU is gone, of
            the jffs2 in SIZE bytes at OFFSET of volume NAME as the boot
            left it (a pflash drive is the flash itself): "nodes"
            (jffs2dump finds nodes and no bad one: magic, CRCs, lengths),
            "file PATH CONTENT" (jffs2reader -f PATH gives CONTENT; the
            host's reader drops some files, e.g. those of a version-0
            directory entry as mkfs.jffs2 writes the first one, so use it
            on files the guest wrote)
  image-check: "TAG[,TAG...] CHECK": a check on the file TAG the guest sent
            as UFILE lines, kept as build/guest-logs/NAME.TAG.img: "fsck"
            (e2fsck -fn exits 0), "fsck.fat" (fsck.fat -n exits 0 and
            finds nothing), "ls PATH => REGEX" (mdir on a FAT image),
            "debugfs CMD => REGEX" ("!=>": no match), "file PATH CONTENT"
            (mcopy on a FAT image), "bytes OFFSET CONTENT",
            "same VOLUME [OFF+LEN ...]" (the image as made, but for the
            ranges)
  volume-check: "NAME CHECK": an image-check CHECK on volume NAME as the
            boot left it (a served image after its server ended)
  boot:     2: the lines after it describe a second boot, run when the first
            passed; it takes the first's image, bootargs, mem, timeout,
            board, initramfs, dts, results, forbid, allow and volume lines
            (its own single values replace them), and its logs are
            NAME.boot2.log and NAME.boot2.TAG.img
  volume-from: "NAME TAG" (second boot): volume NAME is the file TAG the
            first boot sent, in place of making it; "NAME left": the
            volume's file as the first boot left it (a pflash drive after
            QEMU was stopped)
The volumes' logs (commands, checks) go to build/guest-logs/NAME.volumes.
A missing expect, a forbidden line, a timeout or QEMU ending early fails."""
import argparse
import codecs
import concurrent.futures
import json
import os
import random
import re
import select
import socket
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eth_peer  # noqa: E402
import host_net  # noqa: E402
import nbd_serve  # noqa: E402
import volumes  # noqa: E402

DEFAULT_FORBID = ["Kernel panic", "Oops", "Unable to handle kernel", "kernel BUG"]


VOLUME_KEYS = ("volume", "volume-tree", "volume-debugfs", "volume-e2fsck", "volume-patch", "volume-jffs2",
               "volume-xorriso", "volume-iso-split", "volume-at")
# What the second boot of a two-boot test takes from the first, before its
# own lines (a single value of its own replaces the first's).
INHERITED = ("image", "bootargs", "mem", "timeout", "board", "initramfs", "initrd-addr", "dts", "memreserve",
             "guest-errors", "guest-error-allow", "results", "forbid", "allow") + VOLUME_KEYS


def parse(path, lines=None):
    t = {"image": "orvane-test", "bootargs": "", "mem": "512", "timeout": "60",
         "expect": [], "forbid": [], "allow": [], "done": None, "qemu": "", "exit": "no",
         "input": [], "board": None, "nic": [], "peer-expect": [], "dts": [], "memreserve": [], "blob": [],
         "blobaddr": None, "corrupt": None,
         "guest-errors": "fail", "initramfs": "builtin", "initrd-addr": "0x8000000",
         "initramfs-cut": None, "initramfs-poke": [], "results": "no", "readelf": [],
         "twin": None, "twin-expect": [], "wire-expect": [], "wire-forbid": [], "wire-tamper": None,
         "volumes": {}, "volume-from": [], "image-check": [], "digest": [], "flash-check": [], "guest-error-allow": [],
         "nbd": [], "volume-check": []}
    after = None
    for ln in open(path).read().splitlines() if lines is None else lines:
        if not ln.strip() or ln.lstrip().startswith("#"):
            continue
        k, _, v = ln.partition(":")
        k, v = k.strip(), v.strip()
        if k in VOLUME_KEYS:
            try:
                volumes.parse_line(t["volumes"], k, v)
            except ValueError as e:
                raise SystemExit(f"{path}: {e}")
        elif k == "volume-from":
            vol, _, tag = v.partition(" ")
            if not tag.strip():
                raise SystemExit(f"{path}: bad volume-from {v!r}")
            t[k].append((vol, tag.strip()))
        elif k in ("image-check", "digest", "flash-check", "volume-check"):
            t[k].append(v)
        elif k in ("expect", "forbid", "allow", "dts", "memreserve", "blob", "initramfs-poke", "readelf",
                 "twin-expect", "guest-error-allow"):
            t[k].append(v)
        elif k in ("wire-expect", "wire-tamper", "wire-forbid"):
            nums = v.split()
            if len(nums) != (1 if k == "wire-forbid" else 2) or not all(n.isdigit() for n in nums):
                raise SystemExit(f"{path}: bad {k} {v!r}")
            nums = [int(n) for n in nums]
            if k == "wire-tamper":
                t[k] = nums
            else:
                t[k].append(nums)
        elif k == "after":
            after = v
        elif k == "nbd":
            words = v.split()
            if len(words) != 5 or not words[1].isdigit() or words[2] not in nbd_serve.SERVERS:
                raise SystemExit(f"{path}: bad nbd {v!r}")
            t[k].append((words[0], int(words[1]), words[2], words[3], words[4]))
        elif k in ("type", "peer-send", "monitor", "host", "qmp", "nbd-signal", "screendump"):
            if after is None and not t["input"]:
                raise SystemExit(f"{path}: {k!r} without an 'after' before it")
            if k == "type":
                data = codecs.decode(v, "unicode_escape").encode("latin-1")
            elif k == "peer-send":
                data = peer_frame(path, v)
            elif k == "host":
                nic_id, _, command = v.partition(" ")
                if not command.strip():
                    raise SystemExit(f"{path}: bad host line {v!r}")
                data = (nic_id, command.strip())
            elif k == "screendump":
                where, _, text = v.partition(" ")
                if not (where == "*" or where.isdigit()) or not text:
                    raise SystemExit(f"{path}: bad screendump {v!r}")
                data = (where if where == "*" else int(where), text)
            elif k == "nbd-signal":
                words = v.split()
                if len(words) != 2 or not words[0].isdigit():
                    raise SystemExit(f"{path}: bad nbd-signal {v!r}")
                data = (int(words[0]), words[1])
            else:
                data = v
            # None: acts with the line before, on the same "after".
            t["input"].append((after, k, data))
            after = None
        elif k == "nic":
            nic_id, _, kind = v.partition(" ")
            kind = kind.strip() or "peer"
            ok = (kind in ("peer", "twin") or re.fullmatch(r"user( tftp=[\w./-]+)?", kind)
                  or re.fullmatch(r"(host|lossy) \d+\.\d+\.\d+\.\d+/\d+", kind))
            if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", nic_id) or not ok:
                raise SystemExit(f"{path}: bad nic {v!r}")
            t["nic"].append((nic_id, kind))
        elif k == "peer-expect":
            t["peer-expect"].append(peer_frame(path, v))
        elif k in t:
            t[k] = v
        else:
            raise SystemExit(f"{path}: unknown key {k!r}")
    peers = {n for n, kind in t["nic"] if kind == "peer"}
    if len({n for n, _ in t["nic"]}) != len(t["nic"]):
        raise SystemExit(f"{path}: a nic id used twice")
    for nic_id, _ in t["peer-expect"] + [d for _, k, d in t["input"] if k == "peer-send"]:
        if nic_id not in peers:
            raise SystemExit(f"{path}: no peer nic {nic_id!r}")
    twins = [n for n, kind in t["nic"] if kind == "twin"]
    if len(twins) > 1 or bool(twins) != (t["twin"] is not None):
        raise SystemExit(f"{path}: a twin needs its bootargs and one twin nic")
    if (t["twin-expect"] or t["wire-expect"] or t["wire-forbid"] or t["wire-tamper"]) and not twins:
        raise SystemExit(f"{path}: twin or wire lines without a twin")
    hosts = {n for n, kind in t["nic"] if kind.startswith(("host ", "lossy "))}
    for nic_id, _ in [d for _, k, d in t["input"] if k == "host"]:
        if nic_id not in hosts:
            raise SystemExit(f"{path}: no host nic {nic_id!r}")
    users = {n for n, kind in t["nic"] if kind.startswith("user")}
    ports = [port for _, port, _, _, _ in t["nbd"]]
    if len(set(ports)) != len(ports):
        raise SystemExit(f"{path}: an nbd port used twice")
    for nic_id, _, _, vol, _ in t["nbd"]:
        if nic_id not in users:
            raise SystemExit(f"{path}: nbd on {nic_id!r}, which is no user nic")
        if vol not in t["volumes"]:
            raise SystemExit(f"{path}: nbd of an unknown volume {vol!r}")
    for port, _ in [d for _, k, d in t["input"] if k == "nbd-signal"]:
        if port not in ports:
            raise SystemExit(f"{path}: nbd-signal of no nbd port {port}")
    for c in t["volume-check"]:
        if c.split()[0] not in t["volumes"]:
            raise SystemExit(f"{path}: volume-check of an unknown volume {c!r}")
    for vol, _ in t["volume-from"]:
        if vol not in t["volumes"]:
            raise SystemExit(f"{path}: volume-from of an unknown volume {vol!r}")
    # A volume only made for another's tree ("vol:NAME" content) need not
    # go into the guest.
    sources = {arg[4:].split(":")[0] for v in t["volumes"].values() for kind, _, arg in v.tree
               if kind == "file" and arg.startswith("vol:")}
    sources |= {vol for _, _, _, vol, _ in t["nbd"]}
    for v in t["volumes"].values():
        if v.at is None and v.name not in sources:
            raise SystemExit(f"{path}: volume {v.name!r} goes nowhere (no volume-at)")
    return t


def parse_boots(path):
    """The test's boots: its lines up to "boot: 2", and the lines after it
    (a second boot) on top of the first's INHERITED ones."""
    lines = open(path).read().splitlines()
    cut = next((i for i, ln in enumerate(lines) if re.fullmatch(r"\s*boot\s*:\s*2\s*", ln)), None)
    if cut is None:
        return parse(path), None
    first = lines[:cut]
    base = [ln for ln in first if ln.partition(":")[0].strip() in INHERITED]
    t2 = parse(path, base + lines[cut + 1:])
    t = parse(path, first)
    if t["corrupt"] or t["twin"] is not None or t2["corrupt"] or t2["twin"] is not None:
        raise SystemExit(f"{path}: a two-boot test has no corrupt or twin lines")
    return t, t2


def carry_volumes(t, build, work, log):
    """Makes the test's volumes and puts them where they go: the initrd,
    or members of an archive appended to the initramfs."""
    members = []
    for v in t["volumes"].values():
        try:
            v.make(work, build, log, t["volumes"])
        except ValueError as e:
            raise SystemExit(f"volume {v.name}: {e}")
        if v.at == "initrd":
            if t["initramfs"] != "builtin":
                raise SystemExit(f"volume {v.name}: the initrd is already {t['initramfs']}")
            t["initramfs"] = v.path
        elif v.at == "pflash":
            if "if=pflash" in t["qemu"]:
                raise SystemExit(f"volume {v.name}: a second pflash drive")
            t["qemu"] += f" -drive if=pflash,file={v.path},format=raw"
        elif v.at and v.at.startswith("drive:"):
            t["qemu"] += f" -drive if=none,id={v.at[6:]},file={v.path},format=raw"
        elif v.at:
            members.append((v.at, open(v.path, "rb").read()))
    if members:
        if t["initramfs"] == "builtin" or any(v.at == "initrd" for v in t["volumes"].values()):
            raise SystemExit("a volume in the initramfs needs an initramfs file (initramfs: usr/tests.cpio.gz)")
        t["initramfs-extra"] = volumes.cpio_members(members)


class Board:
    """The controllers' peers and QEMU's monitor of one boot; every exchange
    is logged in NAME.peer."""

    def __init__(self, t, work, name, log_path):
        self.peers = {}
        self.hosts = {}
        self.args = []
        self.log = open(log_path, "w")
        self.monitor_path = None
        self.monitor = None
        self.qmp_path = None
        self.qmp = None
        self.relay = None
        self.nbd = {}
        try:
            self.start_servers(t, work, log_path)
        except (OSError, ValueError):
            self.close()
            raise
        for nic_id, kind in t["nic"]:
            if kind == "twin":
                self.relay = Relay(nic_id, t["wire-tamper"], self)
                netdev = self.relay.board.netdev()
                self.note(f"twin {nic_id}: relay at 127.0.0.1:{self.relay.board.port} and "
                          f"127.0.0.1:{self.relay.twin.port}")
            elif kind == "peer":
                p = eth_peer.Peer(nic_id)
                self.peers[nic_id] = p
                netdev = p.netdev()
                self.note(f"peer {nic_id}: 127.0.0.1:{p.port}, QEMU at 127.0.0.1:{p.qemu_port}")
            elif kind.startswith(("host ", "lossy ")):
                lossy = kind.startswith("lossy ")
                h = (host_net.LossyHost if lossy else host_net.Host)(nic_id, kind.split()[1])
                self.hosts[nic_id] = h
                netdev = h.netdev()
                self.note(f"host {nic_id}: namespace {h.ns}, {kind.split()[1]} on {h.IFNAME}"
                          + (" behind a lossy relay" if lossy else ""))
            else:
                netdev = f"user,id={nic_id},restrict=on"
                if kind.startswith("user tftp="):
                    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
                    root = os.path.join(top, kind.split("=", 1)[1])
                    if not os.path.isdir(root):
                        raise SystemExit(f"nic {nic_id}: no directory {root}")
                    netdev += f",tftp={root}"
                    self.note(f"user {nic_id}: TFTP serving {root}")
                relay = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tcp_relay.py")
                for nbd_nic, port, _, _, _ in t["nbd"]:
                    if nbd_nic == nic_id:
                        cmd = f"{sys.executable} {relay} {self.nbd[port].port}".replace(",", ",,")
                        netdev += f",guestfwd=tcp:10.0.2.100:{port}-cmd:{cmd}"
            self.args += ["-netdev", netdev, "-device", f"eTSEC,netdev={nic_id}"]
        self.screen_path = os.path.splitext(log_path)[0] + ".screen.ppm"
        if any(k in ("monitor", "screendump") for _, k, _ in t["input"]):
            self.monitor_path = os.path.join(work, name + ".monitor")
            self.args += ["-monitor", f"unix:{self.monitor_path},server=on,wait=off"]
        else:
            self.args += ["-monitor", "none"]
        if any(k == "qmp" for _, k, _ in t["input"]):
            self.qmp_path = os.path.join(work, name + ".qmp")
            self.args += ["-qmp", f"unix:{self.qmp_path},server=on,wait=off"]

    def start_servers(self, t, work, log_path):
        base = os.path.splitext(log_path)[0]
        for _, port, kind, vol, export in t["nbd"]:
            s = nbd_serve.Server(kind, t["volumes"][vol].path, export, work, f"{base}.nbd{port}")
            self.nbd[port] = s
            self.note(f"nbd {port}: {kind} serves volume {vol} as {export!r} on 127.0.0.1:{s.port}")

    def nbd_signal(self, port, name):
        self.note(f"nbd {port}: signal {name}")
        self.nbd[port].signal(name)

    def note(self, text):
        self.log.write(text + "\n")
        self.log.flush()

    def files(self):
        return list(self.peers.values()) + (self.relay.files() if self.relay else [])

    def fds(self):
        """The descriptors QEMU inherits (the hosts' taps)."""
        return [fd for h in self.hosts.values() for fd in h.qemu_fds()]

    def host(self, nic_id, command):
        """Runs command in the host of nic_id; OSError unless it exits 0."""
        status, output = self.hosts[nic_id].run(command)
        self.note(f"host {nic_id}$ {command}\n" + "".join(f"    {ln}\n" for ln in output.splitlines()) +
                  f"    (exit {'timeout' if status is None else status})")
        if status != 0:
            last = output.strip().splitlines()[-1:] or ["no output"]
            raise OSError(f"{'timed out' if status is None else f'exit {status}'}: {last[0]}")

    def receive(self, peer):
        if self.relay and self.relay.owns(peer):
            self.relay.pass_on(peer)
            return
        before = len(peer.received)
        peer.drain()
        for when, data in peer.received[before:]:
            self.note(f"{when:8.3f} {peer.name} <- {eth_peer.hexdump(data, 1 << 16)}")

    def send(self, nic_id, frame):
        self.note(f"{time.time() - self.peers[nic_id].start:8.3f} {nic_id} -> {eth_peer.hexdump(frame, 1 << 16)}")
        self.peers[nic_id].send(frame)

    def command(self, text):
        """One monitor command; its answer (up to the next prompt, at most
        two seconds) goes to the log."""
        if self.monitor is None:
            self.monitor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.monitor.settimeout(2)
            self.monitor.connect(self.monitor_path)
            self.note("monitor: " + self.read_prompt().strip().replace("\n", " | "))
        self.monitor.sendall(text.encode() + b"\n")
        answer = self.read_prompt()
        # The monitor echoes the line as it is typed, redrawing it.
        cut = answer.rfind(text)
        answer = (answer[cut + len(text):] if cut >= 0 else answer).strip()
        self.note(f"monitor> {text}: {answer.replace(chr(10), ' | ')}")
        if re.match(r"(?i)(error|could not|unknown command|invalid|no such)", answer):
            raise OSError(answer.splitlines()[0])

    def screendump(self, where, text):
        """A picture of the VGA display, decoded; OSError unless text is
        where it should be."""
        if os.path.exists(self.screen_path):
            os.unlink(self.screen_path)
        self.command(f"screendump {self.screen_path}")
        end = time.time() + 2
        while not os.path.exists(self.screen_path) and time.time() < end:
            time.sleep(0.05)
        try:
            rows = screen_text(open(self.screen_path, "rb").read())
        except (OSError, ValueError) as e:
            raise OSError(f"no screen to read: {e}")
        self.note("screen:\n" + "".join(f"    {i:2d} |{r}\n" for i, r in enumerate(rows)))
        if where == "*":
            if not any(text in r for r in rows):
                raise OSError(f"{text!r} is not on the screen (decoded in the .peer log)")
        elif where >= len(rows) or not rows[where].startswith(text):
            raise OSError(f"row {where} does not begin with {text!r} (decoded in the .peer log)")

    def qmp_command(self, text):
        """One QMP command (JSON) after the capabilities handshake; its
        answer goes to the log."""
        if self.qmp is None:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.settimeout(2)
            sock.connect(self.qmp_path)
            self.qmp = sock.makefile("rw")
            self.note("qmp: " + self.qmp.readline().strip())
            self.qmp_exchange('{"execute": "qmp_capabilities"}')
        answer = self.qmp_exchange(text)
        if "error" in answer:
            raise OSError(f"qmp: {answer}")

    def qmp_exchange(self, text):
        self.qmp.write(text + "\n")
        self.qmp.flush()
        while True:
            line = self.qmp.readline()
            if not line:
                raise OSError("qmp: QEMU closed the socket")
            # Asynchronous events may come before the answer.
            if '"event"' not in line:
                break
        self.note(f"qmp> {text}: {line.strip()}")
        return json.loads(line)

    def read_prompt(self):
        got, end = b"", time.time() + 2
        while b"(qemu) " not in got and time.time() < end:
            try:
                chunk = self.monitor.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            got += chunk
        # Drop the terminal's escape sequences the monitor sends.
        return re.sub(r"\x1b\[[0-9;]*[A-Za-z]|\r", "", got.decode("latin-1")).replace("(qemu) ", "")

    def expected(self, frames, seconds=0.5):
        """None when every peer got its frames, else why not; waits at most
        seconds for frames still on their way."""
        end = time.time() + seconds
        while True:
            for p in self.peers.values():
                self.receive(p)
            missing = [(n, f) for n, f in frames if self.peers[n].find([g for m, g in frames if m == n]) == f]
            if not missing or time.time() >= end:
                break
            time.sleep(0.05)
        if not missing:
            return None
        n, f = missing[0]
        got = self.peers[n].received
        return (f"peer {n} did not receive {eth_peer.hexdump(f)}; it received {len(got)} frames"
                + (f", the last {eth_peer.hexdump(got[-1][1])}" if got else ""))

    def close(self):
        # The servers end first: the checks after the boot read their images.
        for port, s in self.nbd.items():
            s.stop()
            self.note(f"nbd {port}: {s.kind} ended")
        self.nbd = {}
        for h in self.hosts.values():
            if isinstance(h, host_net.LossyHost):
                self.note(f"host {h.name}: the relay passed {h.counts['passed']}, dropped {h.counts['dropped']},"
                          f" held back {h.counts['held']} frames")
            h.close()
        if self.relay:
            self.relay.close()
        for p in self.peers.values():
            if p.strangers:
                self.note(f"peer {p.name}: {p.strangers} datagrams from elsewhere ignored")
            p.close()
        if self.monitor:
            self.monitor.close()
        self.log.close()


def screen_text(ppm):
    """The rows of a VGA text screen in a PPM picture, drawn with the code
    font (see "screendump" above): "?" for a cell that holds no code, "."
    for a code that is no printable character."""
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    if not m or int(m[3]) != 255:
        raise ValueError("not a PPM picture of 8-bit colours")
    w, h = int(m[1]), int(m[2])
    px = ppm[m.end():]
    cw, ch = (9 if w % 9 == 0 else 8), 16
    if len(px) < w * h * 3 or w % cw or h % ch:
        raise ValueError(f"a {w}x{h} picture is no screen of {cw}x{ch} cells")

    def line_bits(x0, y, bg):
        i = (y * w + x0) * 3
        return sum((px[i + 3 * x:i + 3 * x + 3] != bg) << (7 - x) for x in range(8))

    rows = []
    for y0 in range(0, h, ch):
        cells = []
        for x0 in range(0, w, cw):
            i = ((y0 + 1) * w + x0) * 3
            bg = px[i:i + 3]
            code = line_bits(x0, y0 + 4, bg)
            if line_bits(x0, y0 + 5, bg) != code ^ 0xff:
                cells.append("?")
            else:
                cells.append(chr(code) if 0x20 <= code < 0x7f else ".")
        rows.append("".join(cells).rstrip())
    return rows


class Relay:
    """The link between the board and its twin: two socket-netdev ends that
    pass every frame on to the other side, counting the IPv4 protocols that
    cross and tampering with one frame when asked."""

    def __init__(self, nic_id, tamper, board):
        self.board = eth_peer.Peer(nic_id)
        self.twin = eth_peer.Peer("twin0")
        self.tamper = tamper  # [proto, n] or None
        self.seen_from_twin = {}
        self.counts = {}
        self.log = board
        self.tampered = False

    def files(self):
        return [self.board, self.twin]

    def owns(self, peer):
        return peer is self.board or peer is self.twin

    @staticmethod
    def ipv4_proto(frame):
        if len(frame) >= 34 and frame[12:14] == b"\x08\x00":
            return frame[23]
        return None

    def pass_on(self, peer):
        other = self.twin if peer is self.board else self.board
        before = len(peer.received)
        peer.drain()
        for when, data in peer.received[before:]:
            proto = self.ipv4_proto(data)
            if proto is not None:
                self.counts[proto] = self.counts.get(proto, 0) + 1
                if peer is self.twin and self.tamper and proto == self.tamper[0]:
                    n = self.seen_from_twin.get(proto, 0) + 1
                    self.seen_from_twin[proto] = n
                    if n == self.tamper[1]:
                        data = data[:-1] + bytes([data[-1] ^ 0xFF])
                        self.tampered = True
                        self.log.note(f"{when:8.3f} relay: tampered with frame {n} of protocol {proto}")
            self.log.note(f"{when:8.3f} {peer.name} -> {other.name} {eth_peer.hexdump(data, 96)}")
            other.send(data)
        # The relay keeps no copies.
        del peer.received[before:]

    def verdict(self, expect, forbid):
        for proto, n in expect:
            if self.counts.get(proto, 0) < n:
                return f"wire: {self.counts.get(proto, 0)} frames of protocol {proto}, wanted {n}"
        for (proto,) in forbid:
            if self.counts.get(proto, 0):
                return f"wire: {self.counts[proto]} frames of protocol {proto} crossed"
        if self.tamper and not self.tampered:
            return f"wire: no frame {self.tamper[1]} of protocol {self.tamper[0]} to tamper with"
        return None

    def close(self):
        self.log.note("relay: " + ", ".join(f"protocol {p}: {n}" for p, n in sorted(self.counts.items())))
        self.board.close()
        self.twin.close()


def peer_frame(path, v):
    """(controller id, frame bytes) of a peer-send or peer-expect line."""
    nic_id, _, frame = v.partition(" ")
    try:
        return nic_id, eth_peer.parse_frame(frame)
    except ValueError as e:
        raise SystemExit(f"{path}: {e}")


def make_dtb(board_dts, t, workdir):
    if t["board"]:
        board_dts = os.path.join(os.path.dirname(os.path.abspath(board_dts)), t["board"])
    mem = int(t["mem"]) << 20
    wrap = os.path.join(workdir, "board.dts")
    # @HOSTTIME@: the host's clock in seconds since 1970, as the boot starts.
    bootargs = t["bootargs"].replace("@HOSTTIME@", str(int(time.time())))
    args = bootargs.replace("\\", "\\\\").replace('"', '\\"')
    with open(wrap, "w") as f:
        if t["memreserve"]:
            # Reservations come before the first node: the board tree goes in as text.
            f.write("/dts-v1/;\n")
            for r in t["memreserve"]:
                f.write(f"/memreserve/ {r};\n")
            f.write(open(board_dts).read().replace("/dts-v1/;", ""))
        else:
            f.write(f'/include/ "{os.path.abspath(board_dts)}"\n')
        f.write("/ {\n")
        f.write(f'\tchosen {{ bootargs = "{args}"; }};\n')
        f.write(f"\tmemory {{ reg = <0x{mem >> 32:x} 0x0 0x{mem >> 32:x} 0x{mem & 0xffffffff:x}>; }};\n")
        f.write("};\n")
        for ln in t["dts"]:
            f.write(ln + "\n")
    # memory reg is <base-hi base-lo size-hi size-lo>; fix the base to 0.
    text = open(wrap).read().replace(f"reg = <0x{mem >> 32:x} 0x0 ", "reg = <0x0 0x0 ")
    open(wrap, "w").write(text)
    dtb = os.path.join(workdir, "board.dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, wrap], check=True)
    return dtb


def initrd_file(t, build, work):
    """The initramfs loaded beside the kernel: its cut and patched copy in
    work, a loader device for QEMU and the tree's initrd range."""
    if t["initramfs"] == "builtin":
        return
    src = t["initramfs"] if os.path.isabs(t["initramfs"]) else os.path.join(build, t["initramfs"])
    data = bytearray(open(src, "rb").read())
    if t["initramfs-cut"] is not None:
        data = data[:int(t["initramfs-cut"], 0)]
    for poke in t["initramfs-poke"]:
        off, val = (int(x, 0) for x in poke.split())
        data[off] ^= val & 0xff
    # The volumes' archive, after the archive's own padding.
    if t.get("initramfs-extra"):
        data += bytes(-len(data) % 4) + t["initramfs-extra"]
    path = os.path.join(work, "initrd.img")
    open(path, "wb").write(data)
    addr = int(t["initrd-addr"], 0)
    t["qemu"] += f" -device loader,file={path},addr={addr:#x},force-raw=on"
    t["dts"].append(f"/ {{ chosen {{ orvane,initrd-start = <{addr:#x}>; "
                    f"orvane,initrd-end = <{addr + len(data):#x}>; }}; }};")


UCASE = re.compile(r"^UCASE (\S+): (PASS|FAIL)(.*)$", re.M)
UDONE = re.compile(r"^UDONE (\S+): (\d+) passed, (\d+) failed$", re.M)


def guest_results(text):
    """(passed, failed, reason) from the guest program's report."""
    cases = UCASE.findall(text)
    passed = sum(1 for c in cases if c[1] == "PASS")
    failed = len(cases) - passed
    done = UDONE.findall(text)
    if not done:
        return passed, failed + (0 if cases else 1), "no closing count from the guest program"
    said_pass = sum(int(d[1]) for d in done)
    said_fail = sum(int(d[2]) for d in done)
    if (said_pass, said_fail) != (passed, failed):
        return passed, max(failed, 1), (f"closing count {said_pass} passed, {said_fail} failed "
                                        f"does not match the {len(cases)} case lines")
    if failed:
        first = next(c for c in cases if c[1] == "FAIL")
        return passed, failed, f"case {first[0]} failed:{first[2]}"
    return passed, failed, None


def readelf_checks(text, checks, log_dir, name):
    """None when llvm-readelf finds every expected text in the files the
    guest program sent, else why not."""
    files = volumes.received(text)
    for c in checks:
        rule, _, want = c.partition("=>")
        tag, *args = rule.split()
        want = want.strip()
        try:
            data = volumes.file_of(files, tag)
        except ValueError as e:
            return str(e)
        path = os.path.join(log_dir, f"{name}.{tag}")
        with open(path, "wb") as f:
            f.write(data)
        r = subprocess.run(["llvm-readelf"] + args + [path], capture_output=True, text=True)
        if not re.search(want, r.stdout, re.M):
            err = r.stderr.strip().splitlines()[:1]
            return f"llvm-readelf {' '.join(args)} on {tag!r} shows no {want!r}" + (f" ({err[0]})" if err else "")
    return None


def volume_checks(t, text, name, log_dir):
    """None when every image-check and digest of the test holds, else why
    not. The files they name (and those a second boot takes) are kept as
    build/guest-logs/NAME.TAG.img, their zero blocks as holes."""
    log = t["vol-log"] or (lambda _: None)
    build = t["build"]
    files = volumes.received(text)
    # "image-check: A,B,C CHECK" checks each of the files A, B and C.
    checks = [(tag, rest) for c in t["image-check"] for tag in c.split()[0].split(",")
              for rest in [c.partition(" ")[2]]]
    tags = {tag for tag, _ in checks} | set(t.get("keep-files", ()))
    paths = {}
    for tag in sorted(tags):
        try:
            data = volumes.file_of(files, tag)
        except ValueError as e:
            return str(e)
        paths[tag] = os.path.join(log_dir, f"{name}.{tag}.img")
        volumes.save(data, paths[tag])
        log(f"file {tag}: {len(data)} bytes, kept in {paths[tag]}")
    try:
        for c in t["volume-check"]:
            vol, _, rest = c.partition(" ")
            vpath = t["volumes"][vol].path
            volumes.image_check(f"{vol} {rest}", {vol: open(vpath, "rb").read()}, {vol: vpath}, t["volumes"], build, log)
            log(f"volume-check {c}: holds")
        for c in t["digest"]:
            volumes.digest_check(c, text, build, t["volumes"])
            log(f"digest {c}: matches")
        for tag, rest in checks:
            volumes.image_check(f"{tag} {rest}", files, paths, t["volumes"], build, log)
            log(f"image-check {tag} {rest}: holds")
    except ValueError as e:
        log(f"failed: {e}")
        return str(e)
    return None


def flash_checks(t, work):
    """None when every flash-check holds on the volumes as QEMU left
    them, else why not."""
    log = t["vol-log"] or (lambda _: None)
    for c in t["flash-check"]:
        try:
            volumes.flash_check(c, t["volumes"], t["build"], work, log)
        except ValueError as e:
            log(f"failed: {e}")
            return str(e)
        log(f"flash-check {c}: holds")
    return None


def patched_blob(dtb, t, seed, path):
    """The blob with the test's word patches and, with a seed, one byte
    changed at random; None when the test changes nothing."""
    if not t["blob"] and seed is None:
        return None
    b = bytearray(open(dtb, "rb").read())
    for patch in t["blob"]:
        off, val = (int(x, 0) for x in patch.split())
        struct.pack_into(">I", b, off, val & 0xffffffff)
    if seed is not None:
        rng = random.Random(seed)
        pos = rng.randrange(len(b))
        b[pos] = (b[pos] + rng.randrange(1, 256)) & 0xff
    open(path, "wb").write(b)
    return path


def tree_address(image):
    """Where QEMU's e500 board puts the tree: 24 MB past the end of the
    ELF image's loaded span, rounded down to 1 MB."""
    data = open(image, "rb").read()
    phoff, = struct.unpack_from(">I", data, 28)
    phentsize, phnum = struct.unpack_from(">HH", data, 42)
    spans = []
    for i in range(phnum):
        ptype, _, _, paddr, _, memsz = struct.unpack_from(">6I", data, phoff + i * phentsize)
        if ptype == 1:
            spans.append((paddr, paddr + memsz))
    low, high = min(a for a, _ in spans), max(b for _, b in spans)
    return (low + (high - low) + 0x1800000) & ~0xfffff


def seed_range(text):
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def run(test_path, build, board_dts, log_dir, seeds=None):
    t, t2 = parse_boots(test_path)
    name = os.path.splitext(os.path.basename(test_path))[0]
    if not t["volumes"] and t2 is None:
        return run_one(t, name, build, board_dts, log_dir, seeds)
    # The volumes' images are large: they go when the test is over, and
    # what the host checked stays in the logs.
    work = tempfile.mkdtemp(prefix=f"gt-{name}-vol-")
    os.makedirs(log_dir, exist_ok=True)
    vlog = open(os.path.join(log_dir, name + ".volumes"), "w")

    def log(text):
        vlog.write(text + "\n")
        vlog.flush()
    if t2 is not None:
        t["keep-files"] = [tag for _, tag in t2["volume-from"] if tag != "left"]
    try:
        log(f"boot 1 ({name}.log)")
        carry_volumes(t, build, work, log)
        _, reason, cases = run_one(t, name, build, board_dts, log_dir, seeds, log, work)
        if t2 is None or reason:
            return name, reason, cases
        for vol, tag in t2["volume-from"]:
            t2["volumes"][vol].source = (t["volumes"][vol].path if tag == "left" else
                                         os.path.join(log_dir, f"{name}.{tag}.img"))
            if not os.path.exists(t2["volumes"][vol].source):
                return name, f"boot 2: no file {tag!r} from boot 1 for volume {vol!r}", cases
        log(f"boot 2 ({name}.boot2.log)")
        work2 = os.path.join(work, "boot2")
        os.makedirs(work2)
        carry_volumes(t2, build, work2, log)
        _, reason, cases2 = run_one(t2, name + ".boot2", build, board_dts, log_dir, None, log, work2)
        if cases or cases2:
            cases = tuple(a + b for a, b in zip(cases or (0, 0), cases2 or (0, 0)))
        return name, ("boot 2: " + reason) if reason else None, cases
    finally:
        vlog.close()
        shutil.rmtree(work, ignore_errors=True)


def run_one(t, name, build, board_dts, log_dir, seeds=None, vol_log=None, work=None):
    image = os.path.join(build, t["image"])
    work = work or tempfile.mkdtemp(prefix=f"gt-{name}-")
    t["vol-log"] = vol_log
    t["build"] = build
    initrd_file(t, build, work)
    dtb = make_dtb(board_dts, t, work)
    if t["twin"] is not None:
        twin_work = os.path.join(work, "twin")
        os.makedirs(twin_work)
        # The twin's port gets an address of its own.
        twin_dts = list(t["dts"]) + ["&enet0 { local-mac-address = [02 00 00 00 e0 02]; };"]
        t["twin-dtb"] = make_dtb(board_dts, dict(t, bootargs=t["twin"], dts=twin_dts), twin_work)
    bdinfo = os.path.join(work, "bdinfo.bin")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "mkbdinfo.py"), "--mem", t["mem"], bdinfo], check=True)
    if t["corrupt"] is None:
        return name, boot(t, name, image, dtb, bdinfo, patched_blob(dtb, t, None, os.path.join(work, "blob.dtb")),
                          work, log_dir), t.get("cases")
    # One boot per seed, in parallel; the test fails with the first failing seed.
    def one(seed):
        blob = patched_blob(dtb, t, seed, os.path.join(work, f"blob-{seed}.dtb"))
        return seed, boot(t, f"{name}-{seed}", image, dtb, bdinfo, blob, work, log_dir)
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for seed, reason in pool.map(one, seeds or seed_range(t["corrupt"])):
            if reason:
                failures.append(f"seed {seed}: {reason}")
    return name, "; ".join(failures) if failures else None, t.get("cases")


def boot(t, name, image, dtb, bdinfo, blob, work, log_dir):
    os.makedirs(log_dir, exist_ok=True)
    gelog = os.path.join(log_dir, name + ".guest-errors")
    if os.path.exists(gelog):
        os.unlink(gelog)
    board = Board(t, work, name, os.path.join(log_dir, name + ".peer"))
    cmd = ["qemu-system-ppc", "-M", "ppce500", "-cpu", "e500v2", "-m", t["mem"], "-nographic",
           "-nic", "none", "-no-reboot", "-kernel", image, "-dtb", dtb,
           "-device", f"loader,file={bdinfo},addr=0x1ff00000,force-raw=on",
           "-serial", "stdio"] + board.args + ["-d", "guest_errors", "-D", gelog] + t["qemu"].split()
    if blob:
        addr = t["blobaddr"] or hex(tree_address(image))
        cmd += ["-device", f"loader,file={blob},addr={addr},force-raw=on"]
    forbid = [f for f in DEFAULT_FORBID if f not in t["allow"]] + t["forbid"]
    expects = list(t["expect"])
    must_exit = t["exit"] == "yes"
    results = t["results"] == "yes"
    # An expect of the closing line puts it in order among the others.
    if results and not t["done"] and not any(e.startswith("^UDONE") for e in expects):
        expects.append(UDONE.pattern)
    done = None if must_exit else t["done"] or (expects[-1] if expects else None)
    deadline = time.time() + float(t["timeout"])
    out = bytearray()
    buf = ""
    progress = Progress(expects)
    reason = None
    cut = None
    inputs = list(t["input"])
    typed_upto = 0
    action_error = None
    typing = any(k == "type" for _, k, _ in inputs)
    twin = None
    if board.relay:
        # The twin boots first: the board's side may start talking at once.
        twin_log = open(os.path.join(log_dir, name + ".twin.log"), "wb")
        twin_ge = os.path.join(log_dir, name + ".twin.guest-errors")
        twin_cmd = (cmd[:cmd.index("-dtb") + 1] + [t["twin-dtb"]] + cmd[cmd.index("-dtb") + 2:cmd.index("-serial")]
                    + ["-serial", "stdio", "-monitor", "none",
                       "-netdev", board.relay.twin.netdev(), "-device", "eTSEC,netdev=twin0",
                       "-d", "guest_errors", "-D", twin_ge] + t["qemu"].split())
        twin = subprocess.Popen(twin_cmd, stdin=subprocess.DEVNULL, stdout=twin_log, stderr=subprocess.STDOUT)
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE if typing else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, pass_fds=board.fds())
    try:
        while True:
            left = deadline - time.time()
            if left <= 0:
                reason = "timeout"
                break
            r, _, _ = select.select([p.stdout] + board.files(), [], [], min(left, 1.0))
            for peer in board.files():
                if peer in r:
                    board.receive(peer)
            if p.stdout in r:
                chunk = os.read(p.stdout.fileno(), 65536)
                if not chunk:
                    break
                out += chunk
                seen = len(buf)
                buf += chunk.decode("latin-1").replace("\r", "")
                # Each text waits for its line, after the line that released the one before.
                while inputs:
                    if inputs[0][0] is not None:
                        m = re.compile(inputs[0][0], re.M).search(buf, max(typed_upto, seen - WINDOW))
                        if not m:
                            break
                        typed_upto = m.end()
                    _, kind, data = inputs.pop(0)
                    try:
                        if kind == "type":
                            p.stdin.write(data)
                            p.stdin.flush()
                        elif kind == "peer-send":
                            board.send(*data)
                        elif kind == "host":
                            board.host(*data)
                        elif kind == "qmp":
                            board.qmp_command(data)
                        elif kind == "nbd-signal":
                            board.nbd_signal(*data)
                        elif kind == "screendump":
                            board.screendump(*data)
                        else:
                            board.command(data)
                    except BrokenPipeError:
                        inputs.clear()  # QEMU is gone; the checks below say why
                    except OSError as e:
                        action_error = f"{kind} {data!r}: {e}"
                        inputs.clear()
                if action_error:
                    break
                if progress.advance(buf) and check(buf, expects, []) is None and done:
                    m = re.search(done, buf, re.M)
                    if m:
                        # Whatever the board printed after the line that ends the
                        # test (read in the same chunk on a busy host) is not judged.
                        end = max(m.end(), expects_end(buf, expects))
                        nl = buf.find("\n", end)
                        cut = len(buf) if nl < 0 else nl + 1
                        break
                # A forbidden line decides the run; give the rest a moment to arrive.
                if any(re.compile(f, re.M).search(buf, max(0, seen - WINDOW)) for f in forbid):
                    deadline = min(deadline, time.time() + 2)
            elif p.poll() is not None:
                break
    finally:
        # The output closing is not yet the process ending: give it a moment.
        if must_exit and reason is None:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        exited = p.poll() is not None
        if not exited:
            p.kill()
        p.wait()
        if twin:
            # What is still on its way across the link is not judged.
            for peer in board.relay.files():
                board.receive(peer)
            if twin.poll() is None:
                twin.kill()
            twin.wait()
            twin_log.close()
    if twin and not action_error:
        twin_text = open(os.path.join(log_dir, name + ".twin.log"), "rb").read().decode("latin-1").replace("\r", "")
        why = check(twin_text, t["twin-expect"], [f for f in DEFAULT_FORBID if f not in t["allow"]] + t["forbid"])
        if why is None:
            why = board.relay.verdict(t["wire-expect"], t["wire-forbid"])
        else:
            why = "twin: " + why
        if why:
            action_error = why
    if t["peer-expect"] and not action_error:
        why = board.expected(t["peer-expect"])
        if why:
            action_error = why
    board.close()
    text = bytes(out).decode("latin-1").replace("\r", "")
    os.makedirs(log_dir, exist_ok=True)
    with open(os.path.join(log_dir, name + ".log"), "w") as f:
        f.write(text)
    errors = open(gelog, errors="replace").read().splitlines() if os.path.exists(gelog) else []
    errors = [e for e in errors if not any(re.search(a, e) for a in t["guest-error-allow"])]
    if reason is None:
        reason = check(text if cut is None else text[:cut], expects, forbid)
        if reason is None and must_exit and not exited:
            reason = "QEMU did not exit"
    elif reason == "timeout":
        missing = check(text, expects, [])
        reason = "timeout" + (f" ({missing})" if missing else "")
        # A forbidden line cuts the wait short: say so, or it reads as a hang.
        seen = next((f for f in forbid if re.search(f, text, re.M)), None)
        if seen:
            reason += f"; forbidden {seen!r}"

    if action_error:
        reason = (reason + "; " if reason else "") + action_error
    if errors and t["guest-errors"] == "fail":
        reason = (reason + "; " if reason else "") + f"guest error: {errors[0]!r}"
    if t["readelf"]:
        why = readelf_checks(text if cut is None else text[:cut], t["readelf"], log_dir, name)
        if why:
            reason = (reason + "; " if reason else "") + why
    if t["flash-check"]:
        why = flash_checks(t, work)
        if why:
            reason = (reason + "; " if reason else "") + why
    if t["image-check"] or t["digest"] or t.get("keep-files") or t["volume-check"]:
        why = volume_checks(t, text if cut is None else text[:cut], name, log_dir)
        if why:
            reason = (reason + "; " if reason else "") + why
    if results:
        passed, failed, why = guest_results(text if cut is None else text[:cut])
        t["cases"] = t.get("cases", (0, 0))
        t["cases"] = (t["cases"][0] + passed, t["cases"][1] + failed)
        if why:
            reason = (reason + "; " if reason else "") + why
    return reason


# How far back a search of the console goes into text it searched before:
# a long output (a volume sent back) is not searched again from the start
# at every read, and a match across that much text is not looked for.
WINDOW = 65536


class Progress:
    """The expects matched so far, searched only in new text (and WINDOW
    before it); never behind check(), which decides."""

    def __init__(self, expects):
        self.expects = expects
        self.done = 0
        self.pos = 0
        self.scanned = 0

    def advance(self, text):
        while self.done < len(self.expects):
            m = re.compile(self.expects[self.done], re.M).search(text, max(self.pos, self.scanned - WINDOW))
            if not m:
                self.scanned = len(text)
                return False
            self.done += 1
            self.pos = self.scanned = m.end()
        return True


def expects_end(text, expects):
    pos = 0
    for e in expects:
        m = re.compile(e, re.M).search(text, pos)
        if not m:
            break
        pos = m.end()
    return pos


def check(text, expects, forbid):
    pos = 0
    for e in expects:
        m = re.compile(e, re.M).search(text, pos)
        if not m:
            return f"missing {e!r}"
        pos = m.end()
    for f in forbid:
        if re.search(f, text, re.M):
            return f"forbidden {f!r}"
    return None


LOG_TAIL = 15


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--dts", required=True)
    ap.add_argument("--logs", required=True)
    ap.add_argument("--seeds", help="FIRST-LAST: the seeds of a corrupt test, in place of its own")
    ap.add_argument("tests", nargs="+")
    a = ap.parse_args()
    failed = 0
    for tp in a.tests:
        name, reason, cases = run(tp, a.build, a.dts, a.logs, seed_range(a.seeds) if a.seeds else None)
        if cases is not None:
            os.write(sys.stdout.fileno(), f"CASES guest/{name}: {cases[0]} passed, {cases[1]} failed\n".encode())
        if reason:
            failed += 1
            log = os.path.join(a.logs, name + '.log')
            line = f"FAIL guest/{name}: {reason} (log: {log})"
            # CI keeps only its output: the log's last lines go with the verdict.
            if os.path.exists(log):
                tail = open(log, errors="replace").read().splitlines()[-LOG_TAIL:]
                line += "".join(f"\n  | {t}" for t in tail)
        else:
            line = f"PASS guest/{name}"
        # One write per line: parallel runs share the output file.
        os.write(sys.stdout.fileno(), (line + "\n").encode())
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
