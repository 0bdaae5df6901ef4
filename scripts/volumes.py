"""The disk volumes of the guest tests (scripts/guest-test.py): images made
on the host with mke2fs and debugfs, carried into the guest in the
initramfs or as the initrd, files the guest sends back on the console, and
the host's checks of what came back.

Contents (of a file in a volume, of a digest, of bytes in an image) are
written the same way everywhere:
  text:STRING        the string (backslash escapes allowed)
  zero:N             N zero bytes
  ramp:N             N bytes 0, 1, 2, ..., 255, 0, ...
  pat:N:SEED         N bytes of the volume pattern: 32-bit xorshift words
                     (x ^= x << 13; x ^= x >> 17; x ^= x << 5) from SEED
                     (0 counts as 1), each sent big-endian; the guest's
                     vol_pattern (usr/tests/vol.h) makes the same bytes
  build:PATH         a file of the build directory (e.g. usr/bin/NAME)
  vol:NAME[:OFF:LEN] the image of volume NAME as made before the boot, or
                     LEN bytes of it at OFF; in a check after the boot, a
                     volume QEMU writes (pflash, drive:ID) as QEMU left it"""
import codecs
import sys
import gzip
import os
import re
import shlex
import shutil
import struct
import subprocess
import zlib

SBIN = ["/usr/sbin", "/sbin"]
MKE2FS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mke2fs.conf")


def tool(name):
    """The path of an e2fsprogs tool: sbin is not always on PATH."""
    found = shutil.which(name)
    if found:
        return found
    for d in SBIN:
        if os.access(os.path.join(d, name), os.X_OK):
            return os.path.join(d, name)
    raise SystemExit(f"no {name} on this host (scripts/install-deps.sh installs e2fsprogs)")


def pattern(n, seed):
    x = seed & 0xffffffff or 1
    words = []
    for _ in range((n + 3) // 4):
        x ^= (x << 13) & 0xffffffff
        x ^= x >> 17
        x ^= (x << 5) & 0xffffffff
        words.append(x)
    return struct.pack(f">{len(words)}I", *words)[:n]


def size(text):
    """A size: bytes, or with K or M."""
    m = re.fullmatch(r"(\d+)([KM]?)", text)
    if not m:
        raise ValueError(f"bad size {text!r}")
    return int(m.group(1)) << {"": 0, "K": 10, "M": 20}[m.group(2)]


def content(spec, build, volumes=None):
    kind, _, arg = spec.partition(":")
    if kind == "text":
        return codecs.decode(arg, "unicode_escape").encode("latin-1")
    if kind in ("zero", "ramp"):
        n = size(arg)
        return bytes(n) if kind == "zero" else bytes(i & 0xff for i in range(n))
    if kind == "pat":
        n, _, seed = arg.partition(":")
        return pattern(size(n), int(seed or "0", 0))
    if kind == "build":
        return open(os.path.join(build, arg), "rb").read()
    if kind == "vol":
        name, *rest = arg.split(":")
        if volumes is None or name not in volumes or not volumes[name].path:
            raise ValueError(f"no volume {name!r}")
        data = open(volumes[name].path, "rb").read()
        if rest:
            off, n = (int(x, 0) for x in rest)
            data = data[off:off + n]
        return data
    raise ValueError(f"bad content {spec!r}")


class Volume:
    """One image: "volume: NAME SIZE OPTIONS" (OPTIONS are mke2fs's,
    "fat:OPTIONS" for mkfs.fat's, "iso:OPTIONS" for xorriso's,
    "swap:OPTIONS" for mkswap's (a swap area on the whole image), "-" for a
    zeroed image, "erased" for one of 0xFF bytes), with its tree, debugfs
    or xorriso commands, byte patches and where it goes. SIZE/FSSIZE makes
    a file system of FSSIZE at the start of an image of SIZE (room to
    grow). An ISO image is as large as xorriso makes it: SIZE is its
    limit."""

    def __init__(self, name, size_text, options):
        self.name = name
        image, _, fs = size_text.partition("/")
        self.size = size(image)
        self.fs_size = size(fs) if fs else self.size
        if self.fs_size > self.size:
            raise ValueError(f"volume {name}: a file system larger than its image")
        self.kind, self.options = "ext", options
        for kind in ("fat", "iso", "swap"):
            if options.startswith(kind + ":"):
                self.kind, self.options = kind, options[len(kind) + 1:].strip()
        if options in ("-", "erased"):
            self.kind = "raw"
        self.tree = []
        self.xorriso = []  # commands after the tree is mapped (filters)
        self.iso_split = []  # (path, bytes of the first extent)
        self.debugfs = []
        self.e2fsck = None
        self.patches = []
        self.jffs2 = []  # (offset, size, mkfs.jffs2 options) of images made from the tree
        self.at = None
        self.source = None  # a file of an earlier boot, in place of making it
        self.path = None
        self.known = None  # the volumes made before this one (make)

    def make(self, work, build, log, volumes=None):
        """volumes: the test's volumes made so far, for a tree file whose
        content is "vol:NAME"."""
        self.known = volumes
        self.path = os.path.join(work, f"vol-{self.name}.img")
        if self.source:
            shutil.copyfile(self.source, self.path)
            log(f"volume {self.name}: {os.path.getsize(self.path)} bytes from {self.source}")
            return
        with open(self.path, "wb") as f:
            if self.options == "erased":
                f.write(b"\xff" * self.size)  # a flash chip as an erase leaves it
            else:
                f.truncate(self.size)
        if self.kind == "raw" and ((self.tree and not self.jffs2) or self.debugfs or self.e2fsck):
            raise ValueError(f"volume {self.name}: a tree, debugfs or e2fsck needs a file system (mke2fs options)")
        if self.kind != "ext" and (self.debugfs or self.e2fsck):
            raise ValueError(f"volume {self.name}: debugfs and e2fsck are for mke2fs volumes")
        if (self.xorriso or self.iso_split) and self.kind != "iso":
            raise ValueError(f"volume {self.name}: xorriso commands and extent splits are for iso volumes")
        if self.jffs2 and self.kind != "raw":
            raise ValueError(f"volume {self.name}: a jffs2 image goes into a volume without mke2fs options")
        if self.kind == "fat":
            self.make_fat(work, build, log)
        elif self.kind == "swap":
            run([tool("mkswap"), "-p", "4096"] + self.options.split() + [self.path], log)
        elif self.kind == "iso":
            self.make_iso(work, build, log)
        if self.jffs2:
            top = self.make_tree(work, build)
            data = bytearray(open(self.path, "rb").read())
            for off, n, opts in self.jffs2:
                out = os.path.join(work, f"vol-{self.name}.jffs2")
                run([tool("mkfs.jffs2"), "-b", "-e", "0x10000", f"--pad={n}"] + opts.split() +
                    ["-d", top, "-o", out], log)
                img = open(out, "rb").read()
                os.unlink(out)
                if len(img) != n or off + n > len(data):
                    raise ValueError(f"volume {self.name}: a jffs2 image of {len(img)} bytes for {n} at {off}")
                data[off:off + n] = img
            open(self.path, "wb").write(data)
        if self.kind == "ext":
            args = [tool("mke2fs"), "-F", "-q"] + self.options.split()
            if self.tree:
                args += ["-d", self.make_tree(work, build)]
            run(args + [self.path, str(self.fs_size >> 10) + "k"], log, env=dict(os.environ, MKE2FS_CONFIG=MKE2FS_CONFIG))
        if self.debugfs:
            script = os.path.join(work, f"vol-{self.name}.debugfs")
            open(script, "w").write("\n".join(self.debugfs) + "\n")
            out = run([tool("debugfs"), "-w", "-f", script, self.path], log)
            # debugfs exits 0 whatever its commands did: their complaints say it.
            bad = [ln for ln in out.splitlines() if re.search(r"(?i)\b(error|invalid|not found|usage|unknown)\b", ln)]
            if bad:
                raise ValueError(f"volume {self.name}: debugfs: {bad[0]}")
        if self.e2fsck:
            # e2fsck exits 1 when it changed the image as asked (e.g. -fyD
            # indexing the directories).
            r = subprocess.run([tool("e2fsck")] + self.e2fsck.split() + [self.path], capture_output=True, text=True)
            log(f"$ e2fsck {self.e2fsck} {self.path} (exit {r.returncode})" +
                "".join(f"\n    {ln}" for ln in (r.stdout + r.stderr).splitlines()))
            if r.returncode not in (0, 1):
                raise ValueError(f"volume {self.name}: e2fsck {self.e2fsck}: exit {r.returncode}")
        if self.patches:
            patches = [(self.offset(off), self.patch_bytes(raw)) for off, raw in self.patches]
            data = bytearray(open(self.path, "rb").read())
            for off, raw in patches:
                if off < 0 or off + len(raw) > len(data):
                    raise ValueError(f"volume {self.name}: patch at {off} outside the image")
                data[off:off + len(raw)] = raw
            open(self.path, "wb").write(data)
        log(f"volume {self.name}: {os.path.getsize(self.path)} bytes, {self.kind} {self.options}, {len(self.tree)} tree entries, "
            f"{len(self.debugfs)} debugfs commands, {len(self.patches)} patches")

    def offset(self, text):
        """A patch's offset: terms added up, each a number or a place in
        the image as made. An ext volume's places (found with debugfs):
          @super          the superblock (byte 1024)
          @gdt            the group descriptor table (the block after the
                          superblock's)
          @PATH[:N]       block N (default 0) of the file or directory PATH
                          ("<INO>" names an inode by number, e.g. <8> for
                          the journal)
          @inode:PATH     the inode record of PATH
          @xattr:PATH     the extended-attribute block of PATH
        A FAT volume's (FatLayout) and an ISO image's (IsoLayout) are
        described there."""
        total = 0
        layout = None
        for term in text.split("+"):
            if not term.startswith("@"):
                total += int(term, 0)
                continue
            place = term[1:]
            if self.kind in ("fat", "iso"):
                if layout is None:
                    data = open(self.path, "rb").read()
                    layout = FatLayout(data) if self.kind == "fat" else IsoLayout(data)
                total += layout.place(place)
                continue
            data = open(self.path, "rb").read(2048)
            bs = 1024 << struct.unpack_from("<I", data, 1024 + 24)[0]
            if place == "super":
                total += 1024
            elif place == "gdt":
                total += (1024 // bs + 1) * bs
            elif place.startswith("inode:"):
                out = self.ask(f"imap {place[6:]}")
                m = re.search(r"located at block (\d+), offset (0x[0-9a-f]+)", out)
                if not m:
                    raise ValueError(f"no inode {place[6:]!r}: {out.strip()}")
                total += int(m.group(1)) * bs + int(m.group(2), 16)
            elif place.startswith("xattr:"):
                m = re.search(r"File ACL: (\d+)", self.ask(f"stat {place[6:]}"))
                if not m or m.group(1) == "0":
                    raise ValueError(f"no extended-attribute block for {place[6:]!r}")
                total += int(m.group(1)) * bs
            else:
                path, _, n = place.partition(":")
                out = self.ask(f"bmap {path} {n or 0}").strip()
                if not out.isdigit() or out == "0":
                    raise ValueError(f"no block {n or 0} of {path!r}: {out}")
                total += int(out) * bs
        return total

    def patch_bytes(self, text):
        """A patch's bytes: hex, with "{FORM:OFFSET[>>N|%N]}" for a number
        found in the image (an OFFSET as above, shifted right by N or taken
        modulo N): FORM le16, le32, be32 or both32 (little-endian then
        big-endian, as the ISO records keep their numbers), e.g.
        {both32:@ce:/long>>11} for the block of a continuation area."""
        out = bytearray()
        for i, piece in enumerate(PATCH_FIELD.split(text)):
            if i % 3 == 0:
                out += bytes.fromhex(piece.replace(" ", ""))
            elif i % 3 == 1:
                form = piece
            else:
                m = re.fullmatch(r"(.*?)(?:(>>|%)(\w+))?", piece.strip())
                n = self.offset(m.group(1))
                if m.group(2):
                    n = n >> int(m.group(3), 0) if m.group(2) == ">>" else n % int(m.group(3), 0)
                out += (struct.pack("<H", n & 0xffff) if form == "le16" else
                        struct.pack("<I", n & 0xffffffff) if form == "le32" else
                        struct.pack(">I", n & 0xffffffff) if form == "be32" else
                        struct.pack("<I", n & 0xffffffff) + struct.pack(">I", n & 0xffffffff))
        return bytes(out)

    def make_fat(self, work, build, log):
        """mkfs.fat with the options on the zeroed image, then the tree
        copied in with mmd and mcopy (long names kept, times too)."""
        run([tool("mkfs.fat")] + self.options.split() + [self.path], log)
        if not self.tree:
            return
        top = self.make_tree(work, build)
        # The guest reads FAT times as UTC: mcopy writes them so.
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC0")
        made = set()

        def mkdir(path):
            parts = path.strip("/").split("/")
            for i in range(1, len(parts) + 1):
                d = "/" + "/".join(parts[:i])
                if d not in made:
                    made.add(d)
                    run([tool("mmd"), "-i", self.path, "::" + d], log, env=env)
        for kind, path, arg in self.tree:
            if kind in ("time", "mode"):
                continue
            if kind in ("symlink", "hardlink"):
                raise ValueError(f"volume {self.name}: FAT has no {kind}s")
            if kind in ("dir", "names"):
                mkdir(path)
            elif os.path.dirname(path) != "/":
                mkdir(os.path.dirname(path))
            if kind == "file":
                run([tool("mcopy"), "-m", "-i", self.path, os.path.join(top, path.lstrip("/")), "::" + path],
                    log, env=env)
            elif kind == "names":
                where = os.path.join(top, path.lstrip("/"))
                names = sorted(os.listdir(where))
                for i in range(0, len(names), 100):
                    run([tool("mcopy"), "-m", "-i", self.path] + [os.path.join(where, n) for n in names[i:i + 100]] +
                        ["::" + path.rstrip("/") + "/"], log, env=env)

    def make_iso(self, work, build, log):
        """xorriso with the options (before the tree: -rockridge, -joliet,
        -file_size_limit), the tree mapped as the image's root, then the
        volume-xorriso commands (e.g. -set_filter --zisofs /f --); then the
        extent splits."""
        os.unlink(self.path)
        top = self.make_tree(work, build)
        args = [tool("xorriso"), "-no_rc"] + shlex.split(self.options) + ["-outdev", self.path, "-map", top, "/"]
        for cmd in self.xorriso:
            args += shlex.split(cmd)
        run(args, log)
        if os.path.getsize(self.path) > self.size:
            raise ValueError(f"volume {self.name}: xorriso made {os.path.getsize(self.path)} bytes, over {self.size}")
        for path, first in self.iso_split:
            data = bytearray(open(self.path, "rb").read())
            IsoLayout(data).split(path, first)
            open(self.path, "wb").write(data)
            log(f"volume {self.name}: {path} split into extents of {first} bytes and the rest")

    def ask(self, cmd):
        r = subprocess.run([tool("debugfs"), "-R", cmd, self.path], capture_output=True, text=True)
        return r.stdout

    def make_tree(self, work, build):
        top = os.path.join(work, f"vol-{self.name}.tree")
        shutil.rmtree(top, ignore_errors=True)
        os.makedirs(top)
        for kind, path, arg in self.tree:
            where = os.path.join(top, path.lstrip("/"))
            os.makedirs(os.path.dirname(where), exist_ok=True)
            if kind == "dir":
                os.makedirs(where, exist_ok=True)
            elif kind == "file":
                open(where, "wb").write(content(arg, build, self.known))
                if arg.startswith("build:"):
                    os.chmod(where, 0o755)
            elif kind == "symlink":
                os.symlink(arg, where)
            elif kind == "hardlink":
                os.link(os.path.join(top, arg.lstrip("/")), where)
            elif kind == "names":
                # N empty files in the directory, names long enough to
                # fill several directory blocks.
                os.makedirs(where, exist_ok=True)
                for i in range(int(arg)):
                    open(os.path.join(where, f"n{i:04d}-with-a-longer-name-to-fill-blocks"), "wb").close()
        # Modes and times last: filling a directory changes its time.
        for kind, path, arg in self.tree:
            where = os.path.join(top, path.lstrip("/"))
            if kind == "mode":
                os.chmod(where, int(arg, 8))
            elif kind == "time":
                os.utime(where, (int(arg), int(arg)), follow_symlinks=False)
        return top


# "{FORM:OFFSET[>>N|%N]}" in a patch's hex (Volume.patch_bytes).
PATCH_FIELD = re.compile(r"\{(\w+):([^}]*)\}")


class FatLayout:
    """Places in a FAT image (what mkfs.fat and mcopy made), for patches:
      @boot            the boot sector (byte 0)
      @fsinfo          the FSINFO sector (FAT32)
      @fat[:K]         the start of FAT K (default 0)
      @root            the root directory (its first cluster on FAT32)
      @cluster:N       cluster N
      @entry:PATH      the short directory entry of PATH
      @lfn:PATH        PATH's first long-name slot (the one flagged last)
      @fatent:PATH[:N] the FAT 0 entry of the Nth cluster (default 0) of
                       PATH's chain (FAT16 and FAT32)
      @clusternum:PATH[:N] the number of that cluster, not an offset (for
                       a patch's {FORM:...})
      @PATH[:N]        the Nth cluster (default 0) of PATH's chain
    Names match long or short, case ignored."""

    def __init__(self, data):
        self.data = data
        u16 = lambda o: struct.unpack_from("<H", data, o)[0]
        u32 = lambda o: struct.unpack_from("<I", data, o)[0]
        self.bps, self.spc, self.reserved, self.nfats = u16(11), data[13], u16(14), data[16]
        if not self.bps or not self.spc or not self.nfats:
            raise ValueError("not a FAT image (zero sector size, cluster size or FAT count)")
        self.root_entries = u16(17)
        total = u16(19) or u32(32)
        self.fat_sectors = u16(22) or u32(36)
        root_sectors = (self.root_entries * 32 + self.bps - 1) // self.bps
        self.root_start = (self.reserved + self.nfats * self.fat_sectors) * self.bps
        self.data_start = self.root_start + root_sectors * self.bps
        clusters = (total - self.reserved - self.nfats * self.fat_sectors - root_sectors) // self.spc
        self.bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
        if u16(22) == 0:
            self.bits = 32  # as the driver decides it: no 16-bit FAT length
        self.root_cluster = u32(44) if self.bits == 32 else 0
        self.fsinfo = u16(48) if self.bits == 32 else 0
        self.csize = self.bps * self.spc

    def cluster(self, n):
        return self.data_start + (n - 2) * self.csize

    def fat_entry_offset(self, n):
        if self.bits == 12:
            raise ValueError("a FAT12 entry is not whole bytes: patch a FAT16 or FAT32 volume")
        return self.reserved * self.bps + n * self.bits // 8

    def next(self, n):
        fat = self.reserved * self.bps
        if self.bits == 12:
            v = struct.unpack_from("<H", self.data, fat + n * 3 // 2)[0]
            return v >> 4 if n & 1 else v & 0xfff
        if self.bits == 16:
            return struct.unpack_from("<H", self.data, fat + n * 2)[0]
        return struct.unpack_from("<I", self.data, fat + n * 4)[0] & 0x0fffffff

    def chain(self, first):
        out = []
        end = {12: 0xff8, 16: 0xfff8, 32: 0x0ffffff8}[self.bits]
        n = first
        while 2 <= n < end and len(out) < 1 << 20:
            if n in out:
                raise ValueError(f"the FAT chain from cluster {first} loops")
            out.append(n)
            n = self.next(n)
        return out

    def dir_spans(self, first):
        """The byte offsets of a directory's entries: first cluster, 0 for
        the FAT12/16 root."""
        if first == 0 and self.bits != 32:
            return range(self.root_start, self.root_start + self.root_entries * 32, 32)
        return [self.cluster(c) + i for c in self.chain(first or self.root_cluster) for i in range(0, self.csize, 32)]

    def lookup(self, dir_first, name):
        """(entry offset, first slot offset or None, first cluster) of name
        in a directory."""
        slots = []
        for off in self.dir_spans(dir_first):
            e = self.data[off:off + 32]
            if e[0] == 0:
                break
            if e[0] == 0xe5:
                slots = []
                continue
            if e[11] == 0x0f:
                slots = [off] if e[0] & 0x40 else slots + [off]
                continue
            longname = ""
            for s in reversed(slots):
                raw = self.data[s + 1:s + 11] + self.data[s + 14:s + 26] + self.data[s + 28:s + 32]
                longname += raw.decode("utf-16-le", "replace")
            longname = longname.split("\0")[0]
            base = e[0:8].decode("latin-1").rstrip()
            ext = e[8:11].decode("latin-1").rstrip()
            short = base + ("." + ext if ext else "")
            first = struct.unpack_from("<H", e, 26)[0] | (struct.unpack_from("<H", e, 20)[0] << 16 if self.bits == 32 else 0)
            if name.lower() in (longname.lower(), short.lower()) and not e[11] & 0x08:
                return off, (slots[0] if slots else None), first
            slots = []
        raise ValueError(f"no {name!r} in the FAT directory at cluster {dir_first}")

    def find(self, path):
        first, found = 0, None
        for part in [p for p in path.split("/") if p]:
            found = self.lookup(first, part)
            first = found[2]
        if found is None:
            raise ValueError("the root has no entry")
        return found

    def place(self, place):
        kind, _, arg = place.partition(":")
        if place == "boot":
            return 0
        if place == "fsinfo":
            if not self.fsinfo:
                raise ValueError("no FSINFO sector (not FAT32)")
            return self.fsinfo * self.bps
        if kind == "fat":
            return (self.reserved + int(arg or "0") * self.fat_sectors) * self.bps
        if place == "root":
            return self.root_start if self.bits != 32 else self.cluster(self.root_cluster)
        if kind == "cluster":
            return self.cluster(int(arg, 0))
        if kind in ("entry", "lfn"):
            off, slot, _ = self.find(arg)
            if kind == "lfn" and slot is None:
                raise ValueError(f"{arg!r} has no long name")
            return off if kind == "entry" else slot
        if kind in ("fatent", "clusternum"):
            path, _, n = arg.partition(":")
            chain = self.chain(self.find(path)[2])
            if int(n or "0") >= len(chain):
                raise ValueError(f"{path!r} has {len(chain)} clusters")
            return self.fat_entry_offset(chain[int(n or "0")]) if kind == "fatent" else chain[int(n or "0")]
        path, _, n = place.partition(":")
        chain = self.chain(self.find(path)[2])
        if int(n or "0") >= len(chain):
            raise ValueError(f"{path!r} has {len(chain)} clusters")
        return self.cluster(chain[int(n or "0")])


class IsoLayout:
    """Places in an ISO image (what xorriso made), for patches:
      @vd:N            the Nth volume descriptor (from block 16)
      @root            the root directory's extent
      @record:PATH     PATH's directory record in its parent
      @su:PATH         the system-use area of that record (Rock Ridge)
      @ce:PATH         the continuation area the record's CE entry names
      @rr:PATH:SIG     PATH's first system-use entry SIG (e.g. SL, NM,
                       ZF), in the record or its continuation area
      @PATH[:N]        block N (default 0) of PATH's extent
    Names match the Rock Ridge name, or the ISO name without its version,
    case ignored; the primary tree is searched."""
    BLOCK = 2048

    def __init__(self, data):
        self.data = data
        pvd = 16 * self.BLOCK
        if data[pvd:pvd + 6] != b"\x01CD001":
            raise ValueError("not an ISO image (no primary descriptor at block 16)")
        self.root = pvd + 156

    def record(self, off):
        d = self.data
        n = d[off]
        extent, size = struct.unpack_from("<I", d, off + 2)[0], struct.unpack_from("<I", d, off + 10)[0]
        nlen = d[off + 32]
        su = off + 33 + nlen + (0 if nlen & 1 else 1)
        return n, extent, size, d[off + 33:off + 33 + nlen], su, off + n

    def su_entries(self, start, end, depth=0):
        """(signature, offset) of the SUSP entries from start to end, the
        first continuation area followed once."""
        d = self.data
        while start + 4 <= end:
            sig, ln = d[start:start + 2], d[start + 2]
            if ln < 4 or start + ln > end:
                break
            yield sig, start
            if sig == b"CE" and depth == 0:
                blk, off, n = (struct.unpack_from("<I", d, start + k)[0] for k in (4, 12, 20))
                ce = blk * self.BLOCK + off
                yield b"ce-area", ce
                yield from self.su_entries(ce, ce + n, 1)
            if sig == b"ST":
                break
            start += ln

    def name_of(self, off):
        _, _, _, iso, su, end = self.record(off)
        rr = b""
        for sig, at in self.su_entries(su, end):
            if sig == b"NM":
                rr += self.data[at + 5:at + self.data[at + 2]]
        if rr:
            return rr.decode("utf-8", "replace")
        return iso.decode("latin-1").split(";")[0].rstrip(".")

    def lookup(self, dir_off, name):
        _, extent, size, _, _, _ = self.record(dir_off)
        start = extent * self.BLOCK
        off = start
        while off < start + size:
            n = self.data[off]
            if n == 0:
                off = (off // self.BLOCK + 1) * self.BLOCK
                continue
            if self.data[off + 32] == 1 and self.data[off + 33] in (0, 1):
                off += n
                continue
            if self.name_of(off).lower() == name.lower():
                return off
            off += n
        raise ValueError(f"no {name!r} in the ISO directory at block {extent}")

    def find(self, path):
        off = self.root
        for part in [p for p in path.split("/") if p]:
            off = self.lookup(off, part)
        return off

    def place(self, place):
        kind, _, arg = place.partition(":")
        if kind == "vd":
            return (16 + int(arg, 0)) * self.BLOCK
        if place == "root":
            return self.record(self.root)[1] * self.BLOCK
        if kind == "record":
            return self.find(arg)
        if kind == "rr":
            path, _, sig = arg.rpartition(":")
            _, _, _, _, su, end = self.record(self.find(path))
            for found, at in self.su_entries(su, end):
                if found == sig.encode():
                    return at
            raise ValueError(f"{path!r} has no {sig} entry")
        if kind in ("su", "ce"):
            _, _, _, _, su, end = self.record(self.find(arg))
            if kind == "su":
                return su
            for sig, at in self.su_entries(su, end):
                if sig == b"ce-area":
                    return at
            raise ValueError(f"{arg!r} has no continuation area")
        path, _, n = place.partition(":")
        return self.record(self.find(path))[1] * self.BLOCK + int(n or "0") * self.BLOCK

    def split(self, path, first):
        """PATH's record becomes two: the first extent of first bytes
        flagged as not the last, then a copy for the rest, the directory's
        later records moved up within its block."""
        off = self.find(path)
        n, extent, size, _, _, _ = self.record(off)
        if size <= first:
            raise ValueError(f"{path!r} is {size} bytes: nothing to split at {first}")
        block_end = (off // self.BLOCK + 1) * self.BLOCK
        tail = off + n
        used = tail
        while used < block_end and self.data[used]:
            used += self.data[used]
        if used + n > block_end:
            raise ValueError(f"no room in the directory block of {path!r} for a second record")
        rec = bytearray(self.data[off:off + n])
        rest = bytearray(rec)
        struct.pack_into("<I", rec, 10, first)
        struct.pack_into(">I", rec, 14, first)
        rec[25] |= 0x80
        struct.pack_into("<I", rest, 2, extent + first // self.BLOCK)
        struct.pack_into(">I", rest, 6, extent + first // self.BLOCK)
        struct.pack_into("<I", rest, 10, size - first)
        struct.pack_into(">I", rest, 14, size - first)
        self.data[off:used + n] = rec + rest + self.data[tail:used]


def run(args, log, env=None):
    r = subprocess.run(args, capture_output=True, text=True, env=env)
    log(f"$ {' '.join(args)} (exit {r.returncode})" + "".join(f"\n    {ln}" for ln in (r.stdout + r.stderr).splitlines()))
    if r.returncode != 0:
        last = (r.stderr or r.stdout).strip().splitlines()[-1:] or ["no output"]
        raise ValueError(f"{os.path.basename(args[0])}: exit {r.returncode}: {last[0]}")
    return r.stdout + r.stderr


def parse_line(volumes, key, v):
    """One volume line of a test file into volumes (name -> Volume)."""
    if key == "volume":
        parts = v.split(None, 2)
        if len(parts) < 2:
            raise ValueError(f"bad volume {v!r}")
        if parts[0] in volumes:
            raise ValueError(f"volume {parts[0]!r} twice")
        volumes[parts[0]] = Volume(parts[0], parts[1], parts[2] if len(parts) > 2 else "-")
        return
    names, _, rest = v.partition(" ")
    # A tree, commands or patches shared by several volumes: NAME,NAME,...
    if "," in names and key != "volume-at":
        for name in names.split(","):
            parse_line(volumes, key, f"{name} {rest}")
        return
    name = names
    if name not in volumes:
        raise ValueError(f"{key} of an unknown volume {name!r}")
    vol = volumes[name]
    rest = rest.strip()
    if key == "volume-tree":
        kind, _, rest = rest.partition(" ")
        path, _, arg = rest.strip().partition(" ")
        if kind not in ("dir", "file", "symlink", "hardlink", "names", "time", "mode") or not path.startswith("/") or \
                (kind != "dir" and not arg.strip()) or (kind == "time" and not arg.strip().isdigit()) or \
                (kind == "mode" and not re.fullmatch(r"[0-7]{3,4}", arg.strip())):
            raise ValueError(f"bad volume-tree {v!r}")
        vol.tree.append((kind, path, arg.strip()))
    elif key == "volume-debugfs":
        vol.debugfs.append(rest)
    elif key == "volume-patch":
        off, _, hexs = rest.partition(" ")
        try:
            pieces = PATCH_FIELD.split(hexs)
            for i, piece in enumerate(pieces):
                if i % 3 == 0:
                    bytes.fromhex(piece.replace(" ", ""))
                elif i % 3 == 1 and piece not in ("le16", "le32", "be32", "both32"):
                    raise ValueError(piece)
            raw = hexs
            for term in off.split("+"):
                if not term.startswith("@"):
                    int(term, 0)
        except ValueError:
            raise ValueError(f"bad volume-patch {v!r}")
        vol.patches.append((off, raw))
    elif key == "volume-jffs2":
        words = rest.split(None, 2)
        try:
            off, n = int(words[0], 0), int(words[1], 0)
        except (ValueError, IndexError):
            raise ValueError(f"bad volume-jffs2 {v!r}")
        if off % 0x10000 or n % 0x10000 or n == 0:
            raise ValueError(f"volume-jffs2 {v!r}: not whole 64 KB erase blocks")
        vol.jffs2.append((off, n, words[2] if len(words) > 2 else ""))
    elif key == "volume-e2fsck":
        vol.e2fsck = rest
    elif key == "volume-xorriso":
        vol.xorriso.append(rest)
    elif key == "volume-iso-split":
        path, _, first = rest.partition(" ")
        if not path.startswith("/") or not first.strip().isdigit() or int(first) % 2048 or int(first) == 0:
            raise ValueError(f"bad volume-iso-split {v!r} (a path and a first extent of whole 2 KB blocks)")
        vol.iso_split.append((path, int(first)))
    elif key == "volume-at":
        if rest not in ("initrd", "pflash") and not re.fullmatch(r"(/[\w.+-]+)+|drive:[A-Za-z][\w-]*", rest):
            raise ValueError(f"bad volume-at {v!r}")
        vol.at = rest
    else:
        raise ValueError(f"unknown key {key!r}")


def cpio_members(members):
    """An uncompressed cpio "newc" archive: [(path, data)], each file with
    its parent directories, owned by root."""
    out, ino, seen = bytearray(), 1000, set()

    def entry(name, mode, data):
        nonlocal ino
        ino += 1
        n = name.encode() + b"\0"
        fields = [ino, mode, 0, 0, 2 if mode & 0o040000 else 1, 0, len(data), 0, 0, 0, 0, len(n), 0]
        hdr = b"070701" + b"".join(b"%08X" % f for f in fields) + n
        out.extend(hdr + b"\0" * (-len(hdr) % 4) + data + b"\0" * (-len(data) % 4))

    for path, data in members:
        parts = path.strip("/").split("/")
        for i in range(1, len(parts)):
            d = "/".join(parts[:i])
            if d not in seen:
                seen.add(d)
                entry(d, 0o040755, b"")
        entry("/".join(parts), 0o100600, data)
    entry("TRAILER!!!", 0, b"")
    return bytes(out + b"\0" * (-len(out) % 512))


# A file the guest sends: "UFILE TAG: HEX" pieces of up to 64 bytes,
# "UFILE TAG zero N" runs of N zero bytes, closed by "UFILE TAG end LENGTH
# [CRC]" (CRC: the CRC-32 of the whole file in hex, as zlib computes it).
# A kernel message the console writes between a piece and its newline
# (a slow host's "hrtimer: interrupt took ...") does not cost the piece:
# the length and the CRC still catch a piece it cut short.
UFILE = re.compile(r"^UFILE (\S+)(?:: ((?:[0-9a-f]{2}){1,64})(?:[^0-9a-f\n].*)?| zero (\d+)| end (\d+)(?: ([0-9a-f]{8}))?)$",
                   re.M)
UDIGEST = re.compile(r"^UDIGEST (\S+): ([0-9a-f]{8}) (\d+)$", re.M)


def received(text):
    """{tag: bytes or the reason the file is not whole} for every file the
    guest sent; a gzip file is kept packed."""
    pieces, ends = {}, {}
    for tag, hexs, zeros, end, crc in UFILE.findall(text):
        if end:
            ends[tag] = (int(end), crc)
        elif tag not in ends:
            pieces.setdefault(tag, []).append(bytes.fromhex(hexs) if hexs else int(zeros))
    files = {}
    for tag, (length, crc) in ends.items():
        total = sum(p if isinstance(p, int) else len(p) for p in pieces.get(tag, []))
        if total != length:
            files[tag] = f"file {tag!r}: {total} bytes received of {length}"
            continue
        data = bytearray(length)
        pos = 0
        for p in pieces.get(tag, []):
            if isinstance(p, int):
                pos += p
            else:
                data[pos:pos + len(p)] = p
                pos += len(p)
        if crc and zlib.crc32(data) != int(crc, 16):
            files[tag] = f"file {tag!r}: CRC {zlib.crc32(data):08x}, the guest sent {crc}"
            continue
        files[tag] = bytes(data)
    return files


def save(data, path):
    """The file with its zero blocks left as holes."""
    with open(path, "wb") as f:
        zero = bytes(4096)
        for off in range(0, len(data), 4096):
            piece = data[off:off + 4096]
            if piece == zero[:len(piece)]:
                f.seek(len(piece), 1)
            else:
                f.write(piece)
        f.truncate(len(data))


def file_of(files, tag):
    got = files.get(tag)
    if got is None:
        raise ValueError(f"no file {tag!r} from the guest program")
    if isinstance(got, str):
        raise ValueError(got)
    return gzip.decompress(got) if got[:2] == b"\x1f\x8b" else got


def is_fat(data):
    """A FAT image, not an ext one: the boot signature and no ext magic."""
    return data[1080:1082] != b"\x53\xef" and data[510:512] == b"\x55\xaa"


def image_check(line, files, paths, volumes, build, log):
    """One "image-check: TAG CHECK" line on the file TAG the guest sent
    (saved at paths[TAG]); ValueError with the reason when it fails:
      fsck                      e2fsck -fn exits 0
      fsck.fat                  fsck.fat -n exits 0 (and finds nothing to
                                change)
      ls PATH => REGEX          debugfs's "ls -l PATH" (mdir's listing of
                                PATH on a FAT image) shows a match
      debugfs CMD => REGEX      debugfs's output of CMD shows a match
                                (with "!=>" in place of "=>": no match)
      file PATH CONTENT         the file PATH in the image holds CONTENT
                                (debugfs's dump; mcopy's copy on FAT)
      bytes OFFSET CONTENT      the image holds CONTENT at OFFSET
      same VOLUME [OFF+LEN...]  the image is volume VOLUME as made, but for
                                the listed ranges"""
    tag, _, rest = line.partition(" ")
    data = file_of(files, tag)
    kind, _, arg = rest.strip().partition(" ")
    arg = arg.strip()
    path = paths[tag]
    fat = is_fat(data)
    mtools = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC0")
    if kind == "fsck":
        r = subprocess.run([tool("e2fsck"), "-fn", path], capture_output=True, text=True)
        log(f"$ e2fsck -fn {path} (exit {r.returncode})" + "".join(f"\n    {ln}" for ln in (r.stdout + r.stderr).splitlines()))
        if r.returncode != 0:
            problems = [ln for ln in (r.stdout + r.stderr).splitlines() if ln and not ln.startswith(("Pass ", "e2fsck "))]
            raise ValueError(f"e2fsck -fn on {tag!r}: exit {r.returncode}" + (f" ({problems[0]})" if problems else ""))
    elif kind == "fsck.fat":
        r = subprocess.run([tool("fsck.fat"), "-n", path], capture_output=True, text=True)
        out = (r.stdout + r.stderr).splitlines()
        log(f"$ fsck.fat -n {path} (exit {r.returncode})" + "".join(f"\n    {ln}" for ln in out))
        # -n leaves the image alone; what it would have changed it still
        # reports, with a closing "Leaving filesystem unchanged."
        problems = [ln for ln in out if ln and not ln.startswith(("fsck.fat ", path + ":", "Checking ", "Starting "))]
        if r.returncode != 0 or problems:
            raise ValueError(f"fsck.fat -n on {tag!r}: exit {r.returncode}" + (f" ({problems[0]})" if problems else ""))
    elif kind == "ls" and fat:
        negate = "!=>" in arg
        where, _, want = arg.partition("!=>" if negate else "=>")
        r = subprocess.run([tool("mdir"), "-a", "-i", path, "::" + where.strip()], capture_output=True, text=True,
                           env=mtools)
        log(f"$ mdir -a -i {path} ::{where.strip()} (exit {r.returncode})" +
            "".join(f"\n    {ln}" for ln in (r.stdout + r.stderr).splitlines()))
        if r.returncode != 0:
            raise ValueError(f"mdir {where.strip()} on {tag!r}: exit {r.returncode} ({(r.stderr or r.stdout).strip()})")
        if bool(re.search(want.strip(), r.stdout, re.M)) == negate:
            raise ValueError(f"mdir {where.strip()} on {tag!r} shows {'a' if negate else 'no'} {want.strip()!r}")
    elif kind in ("ls", "debugfs"):
        negate = "!=>" in arg
        cmd, _, want = arg.partition("!=>" if negate else "=>")
        cmd = ("ls -l " + cmd.strip()) if kind == "ls" else cmd.strip()
        r = subprocess.run([tool("debugfs"), "-R", cmd, path], capture_output=True, text=True)
        log(f"$ debugfs -R {cmd!r} {path}" + "".join(f"\n    {ln}" for ln in r.stdout.splitlines()))
        # A path debugfs cannot find lists nothing: no line matches, so a
        # negated check would pass on a directory that is not there.
        if negate and (not r.stdout.strip() or "not found" in r.stderr):
            raise ValueError(f"debugfs {cmd!r} on {tag!r} lists nothing" +
                             (f" ({r.stderr.strip().splitlines()[-1]})" if r.stderr.strip() else ""))
        if bool(re.search(want.strip(), r.stdout, re.M)) == negate:
            raise ValueError(f"debugfs {cmd!r} on {tag!r} shows {'a' if negate else 'no'} {want.strip()!r}")
    elif kind == "file":
        fpath, _, spec = arg.partition(" ")
        want = content(spec.strip(), build, volumes)
        out = path + ".dump"
        if os.path.exists(out):
            os.unlink(out)
        if fat:
            r = subprocess.run([tool("mcopy"), "-n", "-i", path, "::" + fpath, out], capture_output=True, text=True,
                               env=mtools)
        else:
            r = subprocess.run([tool("debugfs"), "-R", f"dump {fpath} {out}", path], capture_output=True, text=True)
        got = open(out, "rb").read() if r.returncode == 0 and os.path.exists(out) else None
        if os.path.exists(out):
            os.unlink(out)
        if got != want:
            raise ValueError(f"file {fpath} in {tag!r}: " + ("not found" if got is None else
                             f"{len(got)} bytes CRC {zlib.crc32(got):08x}, wanted {len(want)} bytes CRC {zlib.crc32(want):08x}"))
    elif kind == "bytes":
        off, _, spec = arg.partition(" ")
        off = int(off, 0)
        want = content(spec.strip(), build, volumes)
        if data[off:off + len(want)] != want:
            raise ValueError(f"{tag!r} at {off}: not the {spec.strip()} written")
    elif kind == "same":
        name, *ranges = arg.split()
        if name not in volumes or not volumes[name].path:
            raise ValueError(f"no volume {name!r}")
        made = bytearray(open(volumes[name].path, "rb").read())
        got = bytearray(data)
        if len(made) != len(got):
            raise ValueError(f"{tag!r}: {len(got)} bytes, volume {name!r} has {len(made)}")
        for r in ranges:
            off, n = (int(x, 0) for x in r.split("+"))
            made[off:off + n] = got[off:off + n] = bytes(len(made[off:off + n]))
        if made != got:
            first = next(i for i in range(len(got)) if made[i] != got[i])
            raise ValueError(f"{tag!r} differs from volume {name!r} at byte {first}")
    else:
        raise ValueError(f"bad image-check {line!r}")


def flash_check(line, volumes, build, work, log):
    """One "flash-check: NAME OFFSET SIZE CHECK" line on the volume NAME as
    the boot left it (a pflash drive is the flash itself once QEMU is
    gone), over the jffs2 in SIZE bytes at OFFSET; ValueError when it
    fails:
      nodes                jffs2dump (big-endian, with the contents) finds
                           nodes and no bad one (magic, CRCs, lengths)
      file PATH CONTENT    jffs2reader's "-f PATH" gives CONTENT"""
    words = line.split(None, 4)
    if len(words) < 4 or words[0] not in volumes or not volumes[words[0]].path:
        raise ValueError(f"bad flash-check {line!r}")
    name, off, n, kind = words[0], int(words[1], 0), int(words[2], 0), words[3]
    with open(volumes[name].path, "rb") as f:
        f.seek(off)
        data = f.read(n)
    if len(data) != n:
        raise ValueError(f"flash-check {line!r}: volume {name!r} ends before {off + n}")
    part = os.path.join(work, f"flash-{name}-{off:x}.jffs2")
    open(part, "wb").write(data)
    try:
        if kind == "nodes":
            out = run([tool("jffs2dump"), "-b", "-c", part], log)
            # jffs2dump reports a bad node as "Wrong ..." (bitmask, CRCs,
            # lengths) or an unknown type, and goes on.
            bad = [ln.strip() for ln in out.splitlines() if re.match(r"\s*(Wrong|Unknown)\b", ln)]
            if bad:
                raise ValueError(f"jffs2dump on {name} at {off:#x}: {bad[0]}")
            if not re.search(r"node at 0x", out):
                raise ValueError(f"jffs2dump on {name} at {off:#x}: no nodes")
        elif kind == "file" and len(words) == 5:
            path, _, spec = words[4].partition(" ")
            want = content(spec.strip(), build, volumes)
            if sys.byteorder == "little":
                # jffs2reader reads its host's order only.
                host = part + ".le"
                run([tool("jffs2dump"), "-b", "-e", host, part], log)
                os.replace(host, part)
            r = subprocess.run([tool("jffs2reader"), part, "-f", path], capture_output=True)
            log(f"$ jffs2reader {part} -f {path} (exit {r.returncode}, {len(r.stdout)} bytes)" +
                "".join(f"\n    {ln}" for ln in r.stderr.decode(errors="replace").splitlines()))
            if r.returncode != 0 or r.stdout != want:
                raise ValueError(f"jffs2reader -f {path} on {name} at {off:#x}: " +
                                 (r.stderr.decode(errors="replace").strip() or f"exit {r.returncode}")
                                 if r.returncode != 0 else
                                 f"{len(r.stdout)} bytes CRC {zlib.crc32(r.stdout):08x}, wanted {len(want)} "
                                 f"bytes CRC {zlib.crc32(want):08x}")
        else:
            raise ValueError(f"bad flash-check {line!r}")
    finally:
        if os.path.exists(part):
            os.unlink(part)


def digest_check(line, text, build, volumes):
    """"digest: TAG CONTENT": each of the guest's "UDIGEST TAG: CRC LENGTH"
    lines (at least one) names CONTENT's CRC-32 and length."""
    tag, _, spec = line.partition(" ")
    got = [(c, n) for t, c, n in UDIGEST.findall(text) if t == tag]
    if not got:
        raise ValueError(f"no digest {tag!r} from the guest program")
    want = content(spec.strip(), build, volumes)
    # Every line of the tag: a program that digests each volume in turn.
    for crc, n in got:
        if (int(crc, 16), int(n)) != (zlib.crc32(want), len(want)):
            raise ValueError(f"digest {tag!r}: {crc} over {n} bytes, the host has "
                             f"{zlib.crc32(want):08x} over {len(want)} bytes")


def self_test():
    """The host's side against known answers: the pattern, a file sent in
    pieces (and one spoiled), the archive member, and checks that must
    fail on an image that is not as expected."""
    import tempfile
    problems = []
    # xorshift32 from 1: 0x00042021 is its first word.
    if pattern(8, 1)[:4] != bytes.fromhex("00042021"):
        problems.append(f"pattern starts {pattern(8, 1)[:4].hex()}")
    data = b"\x01" * 64 + bytes(200) + b"\x02" * 10
    text = (f"UFILE t: {data[:64].hex()}\nUFILE t zero 200\nUFILE t: {data[264:].hex()}\n"
            f"UFILE t end {len(data)} {zlib.crc32(data):08x}\n"
            f"UFILE u: 00ff\nUFILE u end 2 {zlib.crc32(b'x'):08x}\nUFILE v zero 4\nUFILE v end 5\n")
    got = received(text)
    if got.get("t") != data:
        problems.append("a file in pieces came back different")
    noisy = text.replace(f"{data[:64].hex()}\n", f"{data[:64].hex()}hrtimer: interrupt took 2851415 ns\n", 1)
    if received(noisy).get("t") != data:
        problems.append("a kernel message after a piece lost the piece")
    cut = text.replace(f"{data[:64].hex()}\n", f"{data[:30].hex()}hrtimer: interrupt took 2851415 ns\n", 1)
    if not isinstance(received(cut).get("t"), str):
        problems.append("a piece cut short by a kernel message passed")
    if not isinstance(got.get("u"), str) or not isinstance(got.get("v"), str):
        problems.append("a wrong CRC or a short file passed")
    arc = cpio_members([("vol/x.img", b"abc")])
    if b"vol/x.img\0" not in arc or b"TRAILER!!!" not in arc or len(arc) % 512:
        problems.append("the archive member is malformed")
    with tempfile.TemporaryDirectory() as work:
        vols = {}
        parse_line(vols, "volume", "v 2M -t ext2 -b 1024")
        parse_line(vols, "volume-tree", "v file /f text:hi\\n")
        parse_line(vols, "volume-at", "v /vol/v.img")
        vols["v"].make(work, work, lambda _: None)
        image = bytearray(open(vols["v"].path, "rb").read())
        path = os.path.join(work, "back.img")
        good = {"b": bytes(image)}
        save(good["b"], path)
        paths = {"b": path}

        def fails(check, files):
            save(files["b"], path)
            try:
                image_check("b " + check, files, paths, vols, work, lambda _: None)
            except ValueError:
                return True
            return False
        for check in ("fsck", "file /f text:hi\\n", "same v", "ls / => \\sf$", "ls / !=> \\sg$"):
            if fails(check, good):
                problems.append(f"{check!r} failed on the image as made")
        changed = bytearray(image)
        changed[1 << 20] ^= 1
        spoiled = bytearray(image)
        spoiled[1024 + 56] = 0
        for check, files in (("same v", {"b": bytes(changed)}), ("same v 0x100001+4", {"b": bytes(changed)}),
                             ("bytes 0 zero:2048", good), ("file /f text:ho\\n", good), ("ls / => \\sg$", good),
                             ("ls /missing !=> \\sg$", good),
                             ("fsck", {"b": bytes(spoiled)})):
            if not fails(check, files):
                problems.append(f"{check!r} passed where it must fail")
        if fails("same v 0x100000+4", {"b": bytes(changed)}):
            problems.append("a change inside an excepted range failed")
        # A tree file holding another volume's bytes.
        parse_line(vols, "volume", "src 8K erased")
        parse_line(vols, "volume", "w 2M -t ext2 -b 1024")
        parse_line(vols, "volume-tree", "w file /c vol:src")
        vols["src"].make(work, work, lambda _: None, vols)
        vols["w"].make(work, work, lambda _: None, vols)
        paths["w"] = os.path.join(work, "back-w.img")
        w = {"w": open(vols["w"].path, "rb").read()}
        save(w["w"], paths["w"])
        try:
            image_check("w file /c vol:src", w, paths, vols, work, lambda _: None)
        except ValueError as e:
            problems.append(f"a tree file of another volume's bytes: {e}")
        # A jffs2 image at an offset: its nodes and files read back, and a
        # spoiled data byte or other contents fail.
        parse_line(vols, "volume", "f 1M erased")
        parse_line(vols, "volume-tree", "f file /a text:first")
        parse_line(vols, "volume-tree", "f file /b pat:3000:7")
        parse_line(vols, "volume-jffs2", "f 0x10000 0x80000 -n")
        parse_line(vols, "volume-at", "f pflash")
        vols["f"].make(work, work, lambda _: None)
        # A drive for a device of the qemu line: an id, nothing else.
        parse_line(vols, "volume", "u 64K -")
        parse_line(vols, "volume-at", "u drive:stick")
        for bad in ("u drive:", "u drive:1x", "u drive:a,file=/etc/passwd"):
            try:
                parse_line(vols, "volume-at", bad)
                return f"volume-at {bad!r} accepted"
            except ValueError:
                pass

        def flash_fails(check):
            try:
                flash_check(f"f 0x10000 0x80000 {check}", vols, work, work, lambda _: None)
            except ValueError:
                return True
            return False
        flash = open(vols["f"].path, "rb").read()
        if flash[:0x10000] != b"\xff" * 0x10000 or flash[0x10000:0x10002] != b"\x19\x85":
            problems.append("the jffs2 image is not at its offset")
        for check in ("nodes", "file /b pat:3000:7"):
            if flash_fails(check):
                problems.append(f"flash-check {check!r} failed on the image as made")
        if not flash_fails("file /b pat:3000:8"):
            problems.append("flash-check of other contents passed")
        spoiled = bytearray(flash)
        spoiled[flash.index(pattern(3000, 7)[:64]) + 100] ^= 1
        open(vols["f"].path, "wb").write(spoiled)
        if not flash_fails("nodes"):
            problems.append("flash-check nodes passed a spoiled data CRC")
        # A FAT volume: its places land on what mcopy wrote, the host's
        # checks pass on it and fail on a spoiled copy.
        parse_line(vols, "volume", "fat 4M fat:-F 16 -S 512 -s 1")
        parse_line(vols, "volume-tree", "fat file /A-Long.Name.txt pat:3000:3")
        parse_line(vols, "volume-tree", "fat file /d/e/leaf text:leaf\\n")
        parse_line(vols, "volume-patch", "fat @boot+256 {le32:@fatent:/A-Long.Name.txt:1}")
        parse_line(vols, "volume-at", "fat /vol/fat.img")
        vols["fat"].make(work, work, lambda _: None)
        img = open(vols["fat"].path, "rb").read()
        lay = FatLayout(img)
        if img[lay.place("/A-Long.Name.txt:1"):][:8] != pattern(3000, 3)[512:520]:
            problems.append("FAT: @PATH:1 is not the file's second cluster")
        if img[256:260] != struct.pack("<I", lay.place("fatent:/A-Long.Name.txt:1")):
            problems.append("FAT: a {le32:...} patch did not write the place's number")
        if img[lay.place("lfn:/A-Long.Name.txt")] != 0x42 or lay.place("entry:/A-Long.Name.txt") - \
                lay.place("lfn:/A-Long.Name.txt") != 64:
            problems.append("FAT: @lfn is not the first of the name's two slots")
        fat = {"b": img}
        for check in ("fsck.fat", "file /A-Long.Name.txt pat:3000:3", "ls /d/e => ^leaf ", "ls / => A-Long.Name.txt"):
            if fails(check, fat):
                problems.append(f"FAT: {check!r} failed on the image as made")
        spoiled = bytearray(img)
        at = lay.place("fatent:/A-Long.Name.txt:0")
        spoiled[at:at + 2] = b"\0\0"
        for check, files in (("file /A-Long.Name.txt pat:3000:4", fat), ("ls / => nothere", fat),
                             ("fsck.fat", {"b": bytes(spoiled)})):
            if not fails(check, files):
                problems.append(f"FAT: {check!r} passed where it must fail")
        # An ISO image: a file split into two extents, a block place.
        parse_line(vols, "volume", "iso 2M iso:-rockridge on -joliet off")
        parse_line(vols, "volume-tree", "iso file /big pat:10000:5")
        parse_line(vols, "volume-iso-split", "iso /big 4096")
        parse_line(vols, "volume-at", "iso /vol/iso.img")
        vols["iso"].make(work, work, lambda _: None)
        img = open(vols["iso"].path, "rb").read()
        lay = IsoLayout(img)
        rec = lay.place("record:/big")
        first, second = lay.record(rec), lay.record(rec + img[rec])
        if (first[2], second[2], img[rec + 25] & 0x80, img[rec + img[rec] + 25] & 0x80) != (4096, 5904, 0x80, 0) or \
                img[second[1] * 2048:][:5904] != pattern(10000, 5)[4096:]:
            problems.append("ISO: the split extents are not the file's two parts")
        if img[lay.place("/big:1"):][:8] != pattern(10000, 5)[2048:2056]:
            problems.append("ISO: @PATH:1 is not the file's second block")
    for p in problems:
        print(f"volumes.py self-test: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1:] != ["--self-test"]:
        raise SystemExit("usage: volumes.py --self-test")
    sys.exit(self_test())
