#!/usr/bin/env bash
# mkinitramfs.sh: the initramfs images of the build.
#   mkinitramfs.sh base OUT        the archive built into every image: "/dev",
#                                  "/dev/console" (5:1), "/root", padded to 512
#   mkinitramfs.sh pack OUT DIR    DIR's tree as a gzip-compressed cpio "newc"
#                                  archive made by the host's cpio, owned by root
#   mkinitramfs.sh raw OUT DIR     the same, not compressed
set -euo pipefail
mode=$1 out=$2
case $mode in
base)
  # Written here rather than by cpio: a device node needs no mknod this way.
  python3 - "$out" <<'PY'
import sys, time
mtime = int(time.time())
entries = [("dev", 0o040755, 2, 0, 0), ("dev/console", 0o020600, 1, 5, 1),
           ("root", 0o040700, 2, 0, 0), ("TRAILER!!!", 0, 1, 0, 0)]
out = b""
for ino, (name, mode, nlink, rmaj, rmin) in enumerate(entries, 1):
    t = 0 if name == "TRAILER!!!" else mtime
    n = name.encode() + b"\0"
    fields = [ino if mode else 0, mode, 0, 0, nlink, t, 0, 0, 0, rmaj, rmin, len(n), 0]
    hdr = b"070701" + b"".join(b"%08X" % f for f in fields) + n
    out += hdr + b"\0" * (-len(hdr) % 4)
assert len(out) == 480, len(out)
open(sys.argv[1], "wb").write(out + b"\0" * 32)
PY
  ;;
pack|raw)
  dir=$3
  tmp=$out.tmp
  (cd "$dir" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) > "$tmp"
  if [ "$mode" = pack ]; then
    gzip -9 -n -c "$tmp" > "$out"
    rm -f "$tmp"
  else
    mv "$tmp" "$out"
  fi
  ;;
*)
  echo "mkinitramfs.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
