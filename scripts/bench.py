#!/usr/bin/env python3
"""Boot the benchmarks under QEMU's instruction counting and print their
figures: guest instructions per operation, each with its loop's own cost
taken off. Two boots run side by side: the test image with the benchmark
archive (usr/bench.cpio.gz, the benchmark as "/init") for the boot and the
user-mode figures, and the test image with "ktest=bench_kernel" for the
figures only the kernel can time, and a third with the board tree of one
Ethernet port, a peer on 127.0.0.1 and "ktest=bench_eth" for frames through
the SoC Ethernet driver (tests/target/bench_eth.cpp); the benchmark's
ext3, flash, swap, USB and disk sets ("benchset=") have boots of their own. They are
deterministic, so a figure is comparable from one commit to the next
(docs/performance.md).

--profile NAME also counts executed instructions per kernel function in the
boot that produces figure NAME (a small QEMU plugin, scripts/insn-histogram.c,
built with the host's C compiler), from the start of that boot to the end
of the benchmark, or to the panic for the boot figure; for the USB figures,
over the first one's span (EHCI).

The USB figures are counted by the same plugin in every run: each is every
instruction QEMU executes between two marker functions of the benchmark
(usb_span_start and usb_span_stop, in kernel or user mode, interrupt work
done while idle included) but the idle routine's spin (e500_power_save),
less the empty loop's cost the benchmark prints."""
import argparse
import bisect
import concurrent.futures
import importlib.util
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

# Each figure, the boot that makes it, and the bound it must stay within
# (None: only watched).
FIGURES = [
    ("boot-to-init", "user", 4_000_000),
    ("enosys-syscall", "user", 70),
    ("time-null", "user", None),
    ("kthread-switch-completion", "kernel", 1000),
    ("kthread-create-exit", "kernel", 7000),
    ("kmalloc64-kfree", "kernel", 100),
    ("alloc-free-page", "kernel", 250),
    ("net-rx-frame", "kernel", None),
    ("net-tx-frame", "kernel", None),
    ("ip-forward-packet", "kernel", None),
    ("ip-forward-nat-packet", "kernel", None),
    ("esp-output-1400", "kernel", None),
    ("esp-input-1400", "kernel", None),
    ("eth-rx-frame", "eth", 1250),
    ("eth-tx-frame", "eth", 1250),
    ("anon-page-fault", "user", 800),
    ("fork-exit-wait", "user", 25_000),
    ("fork-exec-exit-wait", "user", 60_000),
    ("exec", "user", None),
    ("pipe-round-trip", "user", 2_500),
    ("unix-stream-round-trip", "user", 13_000),
    ("udp-loopback-round-trip", "user", None),
    ("tcp-connect-accept-close", "user", None),
    ("tcp-loopback-bulk-per-kb", "user", None),
    ("switch-2-of-300-spaces", "user", None),
    ("switch-ring-300-spaces", "user", None),
    ("file-read-4k-cached", "user", None),
    ("sched-yield-switch", "user", 400),
    ("read-4k-dev-zero", "user", 1_200),
    ("write-4k-dev-null", "user", 300),
    ("file-write-64k", "user", 25_000),
    ("file-read-64k-cached", "user", 14_000),
    ("open-close-proc-self-stat", "user", 3_000),
    ("stat-three-components", "user", 1_500),
    # The same system call and switch with one task-clock counting event
    # of the process enabled (perf_event_open).
    ("enosys-syscall-task-clock", "user", None),
    ("sched-yield-switch-task-clock", "user", None),
    # ext3 over a RAM disk (usr/tests/bench.c with benchset=ext3): an image
    # made by the host's mke2fs in the benchmark archive, copied into
    # /dev/ram0 and mounted.
    ("ext3-create", "ext3", None),
    ("ext3-write-per-kb", "ext3", None),
    ("ext3-read-per-kb", "ext3", None),
    ("ext3-lookup-cold", "ext3", None),
    # The board's flash (benchset=flash): QEMU's CFI chip as a 16 MB drive,
    # read and programmed through the partitions' character devices, and a
    # partition as jffs2.
    ("flash-read-per-kb", "flash", None),
    ("flash-program-per-kb", "flash", None),
    ("jffs2-create-write-sync-4k", "flash", None),
    # Swapping (benchset=swap): mem= limits the RAM, and a swap area made by
    # the host's mkswap, copied into /dev/ram0, is switched on.
    ("swap-in-page-fault", "swap", None),
    ("swap-out-in-per-mb", "swap", None),
    # USB storage (benchset=usb): a 64 KB Bulk-only read through usbfs from
    # a stick on EHCI (high speed) and one on OHCI, images of the host's.
    ("usb-ehci-bulk-read-per-kb", "usb", None),
    ("usb-ohci-bulk-read-per-kb", "usb", None),
    # Direct I/O on a disk (benchset=disk): the test image's scripted SCSI
    # disk (scsi_sim.disks=1) through sd and the SCSI mid-layer, beside a
    # RAM disk, which takes the same requests with the block layer alone.
    ("sd-direct-read-4k", "disk", None),
    ("sd-direct-write-4k", "disk", None),
    ("sd-direct-read-64k-per-kb", "disk", None),
    ("sd-direct-write-64k-per-kb", "disk", None),
    ("ram-direct-read-4k", "disk", None),
    ("ram-direct-write-4k", "disk", None),
    ("ram-direct-read-64k-per-kb", "disk", None),
    ("ram-direct-write-64k-per-kb", "disk", None),
]

# Figures over their bounds whose reason docs/performance.md gives (under
# "Over their bounds"): printed as over, but they fail the run only when a
# figure not named here is over.
EXPLAINED = {"boot-to-init", "enosys-syscall", "anon-page-fault", "pipe-round-trip",
             "sched-yield-switch"}

# The Ethernet boot: one controller whose peer sends the receive figure's
# frames (to the port's address, bench_eth.cpp's type) once the check
# holds off the receive interrupt.
ETH_RX_FRAMES = 200
ETH_KEYS = ("board: vesk-eth.dts\nnic: n0\n"
            f"after: ^bench_eth: ready for {ETH_RX_FRAMES} frames$\n"
            + "peer-send: n0 02000000e001 020000000002 88b5 ramp:50\n" * ETH_RX_FRAMES)

# The user boot ends with a board reset (QEMU exits, a profile is written);
# the kernel boot goes on to the panic of a board without "/init", where a
# profile is written.
BOOTS = {
    "user": {"bootargs": "console=ttyS0,115200", "initramfs": "usr/bench.cpio.gz",
             "keys": "expect: ^BENCH done$\nexit: yes\n"},
    "kernel": {"bootargs": "console=ttyS0,115200 ktest=bench_kernel", "initramfs": "builtin",
               "keys": "expect: ktest bench_kernel: PASS\n",
               "profile_keys": "expect: ktest bench_kernel: PASS\nallow: Kernel panic\nexpect: Kernel panic\n"},
    "eth": {"bootargs": "console=ttyS0,115200 ktest=bench_eth", "initramfs": "builtin",
            "keys": ETH_KEYS + "expect: ktest bench_eth: PASS\n",
            "profile_keys": ETH_KEYS + "expect: ktest bench_eth: PASS\nallow: Kernel panic\nexpect: Kernel panic\n"},
    "ext3": {"bootargs": "console=ttyS0,115200 benchset=ext3 brd.rd_nr=1 brd.rd_size=32768",
             "initramfs": "usr/bench.cpio.gz",
             "keys": ("volume: bench 32M -t ext3 -b 4096\nvolume-at: bench /vol/bench.img\n"
                      "expect: ^BENCH done$\nexit: yes\n")},
    "flash": {"bootargs": "console=ttyS0,115200 benchset=flash", "initramfs": "usr/bench.cpio.gz",
              "keys": ("volume: flash 16M -\nvolume-at: flash pflash\ndts: &pflash { status = \"okay\"; };\n"
                       "expect: ^BENCH done$\nexit: yes\n")},
    # 128 MB less the crash kernel's 64 MB, the archive loaded above that;
    # the RAM disk holds the 24 MB area.
    "swap": {"bootargs": "console=ttyS0,115200 benchset=swap mem=128M brd.rd_nr=1 brd.rd_size=24576",
             "initramfs": "usr/bench.cpio.gz",
             "keys": ("mem: 256\ninitrd-addr: 0x6000000\nvolume: swap 24M swap:\nvolume-at: swap /vol/swap.img\n"
                      "forbid: Out of memory\nexpect: ^BENCH done$\nexit: yes\n")},
    "disk": {"bootargs": "console=ttyS0,115200 benchset=disk scsi_sim.disks=1 brd.rd_nr=1 brd.rd_size=4096",
             "initramfs": "usr/bench.cpio.gz", "keys": "forbid: BENCH failed\nexpect: ^BENCH done$\nexit: yes\n"},
    "usb": {"bootargs": "console=ttyS0,115200 benchset=usb", "initramfs": "usr/bench.cpio.gz",
            "qemu": ("-device ich9-usb-ehci1,id=ehci,addr=0x1 -device usb-storage,bus=ehci.0,port=1,drive=be "
                     "-device pci-ohci,id=ohci,addr=0x2 -device usb-storage,bus=ohci.0,port=1,drive=bo"),
            "keys": ("volume: be 2M -\nvolume-at: be drive:be\nvolume: bo 2M -\nvolume-at: bo drive:bo\n"
                     "forbid: BENCH failed\nexpect: ^BENCH done$\nexit: yes\n")},
}

# A profile of a kernel figure runs from its step in bench_kernel.cpp (or
# bench_eth.cpp) to the next one.
KERNEL_STEPS = {
    "kthread-switch-completion": ("bench_switch", "bench_kthread"),
    "kthread-create-exit": ("bench_kthread", "bench_kmalloc"),
    "kmalloc64-kfree": ("bench_kmalloc", "bench_pages"),
    "alloc-free-page": ("bench_pages", "bench_net_rx"),
    "net-rx-frame": ("bench_net_rx", "bench_net_tx"),
    "net-tx-frame": ("bench_net_tx", "bench_ip_forward"),
    # The timed batches only: the set-up and the packets' making before
    # them, the tear-down after.
    "ip-forward-packet": ("fwd_run", "fwd_teardown"),
    "ip-forward-nat-packet": ("fwd_nat_run", "fwd_nat_teardown"),
    "esp-output-1400": ("esp_bench_run", "esp_bench_teardown"),
    "esp-input-1400": ("esp_bench_run", "esp_bench_teardown"),
    "eth-tx-frame": ("bench_eth_tx", "bench_eth_rx_step"),
    "eth-rx-frame": ("bench_eth_rx_step", "panic"),
}

LINE = re.compile(r"^(?:\[[ 0-9.]+\] )?BENCH ([A-Za-z0-9_.-]+): (\d+) instructions$", re.M)
SPAN = re.compile(r"^(?:\[[ 0-9.]+\] )?BENCH span ([A-Za-z0-9_.-]+): loop (\d+) per (\d+)$", re.M)
FAILED = re.compile(r"^(?:\[[ 0-9.]+\] )?BENCH failed: (.*)$", re.M)


def parse_figures(text):
    """The figures of one console log, by name, and the failures it reports."""
    return {m.group(1): int(m.group(2)) for m in LINE.finditer(text)}, FAILED.findall(text)


def span_figures(text, marks, start, stop):
    """The figures of the spans a console log names, in its order, from the
    plugin's marks ("ADDRESS TOTAL" lines): the instructions from each start
    mark to the stop mark after it, less the loop, per unit (rounded)."""
    seen = [(int(a, 16), int(t)) for a, t in (ln.split() for ln in marks.splitlines() if ln.strip())]
    starts = [t for a, t in seen if a == start]
    stops = [t for a, t in seen if a == stop]
    got, failed = {}, []
    for i, m in enumerate(SPAN.finditer(text)):
        name, loop, per = m.group(1), int(m.group(2)), int(m.group(3))
        if i >= len(starts) or i >= len(stops) or stops[i] < starts[i]:
            failed.append(f"{name}: no marks")
            continue
        got[name] = (max(stops[i] - starts[i] - loop, 0) + per // 2) // per
    return got, failed


def self_test():
    """The parsing of console logs, on a log of both boots' forms, and of
    the spans' marks."""
    log = ("[    1.000000] BENCH kmalloc64-kfree: 94 instructions\n"
           "BENCH boot-to-init: 33360030 instructions\n"
           "BENCH failed: pipe (errno 24)\n"
           "xBENCH exec: 5 instructions\n"
           "BENCH exec: many instructions\n"
           "BENCH done\n")
    got, failed = parse_figures(log)
    want = {"kmalloc64-kfree": 94, "boot-to-init": 33360030}
    if got != want or failed != ["pipe (errno 24)"]:
        print(f"bench.py self-test: got {got} {failed}, want {want}", file=sys.stderr)
        return 1
    spans = ("BENCH span usb-a: loop 40 per 1024\n"
             "[    2.000000] BENCH span usb-b: loop 40 per 1024\n"
             "BENCH span usb-c: loop 40 per 1024\n")
    marks = "10 1000\n20 1001040\n10 2000000\n20 2000040\n"
    got, failed = span_figures(spans, marks, 0x10, 0x20)
    want = {"usb-a": 977, "usb-b": 0}
    if got != want or failed != ["usb-c: no marks"]:
        print(f"bench.py self-test: spans got {got} {failed}, want {want}", file=sys.stderr)
        return 1
    return 0


def load_guest_test():
    spec = importlib.util.spec_from_file_location("guest_test", os.path.join(HERE, "guest-test.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def symbols(image):
    out = subprocess.run(["llvm-nm", "-n", "--defined-only", image], capture_output=True, text=True,
                         check=True).stdout
    syms = []
    for ln in out.splitlines():
        p = ln.split()
        if len(p) == 3 and p[1] in "tTwW":
            syms.append((int(p[0], 16), p[2]))
    return syms


def fold(hist_path, syms, top=30):
    """Per-function totals of a histogram file, largest first."""
    addrs = [a for a, _ in syms]
    totals, whole = {}, 0
    for ln in open(hist_path):
        a, c = ln.split()
        c = int(c)
        whole += c
        if a == "user":
            name = "[user]"
        else:
            i = bisect.bisect_right(addrs, int(a, 16)) - 1
            name = syms[i][1] if i >= 0 else "?"
        totals[name] = totals.get(name, 0) + c
    return whole, sorted(totals.items(), key=lambda x: -x[1])[:top]


def build_plugin(work):
    so = os.path.join(work, "insn-histogram.so")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", so, os.path.join(HERE, "insn-histogram.c")],
                   check=True)
    return so


def run_boot(gt, kind, build, logs, work, plugin=None, start=None, stop=None, marks=None):
    b = BOOTS[kind]
    path = os.path.join(work, f"bench_{kind}.test")
    # The board's real-time clock starts from a fixed date rather than the
    # host's: the date is printed and converted at boot, and a figure must
    # not move with the day it is measured on.
    qemu = "-icount shift=0,sleep=off -rtc base=2026-01-01T00:00:00,clock=vm"
    if b.get("qemu"):
        qemu += " " + b["qemu"]
    hist = os.path.join(work, f"{kind}.hist")
    keys = b["keys"]
    marks_path = os.path.join(work, f"{kind}.marks")
    if plugin:
        qemu += f" -plugin {plugin},out={hist}" + (f",start={start}" if start else "") + (f",stop={stop}" if stop else "")
        if marks:
            qemu += f",marks={marks_path}" + "".join(f",mark={m:x}" for m in marks[:2])
            qemu += f",skip={marks[2]:x}:{marks[3]:x}" if len(marks) > 2 else ""
        keys = b.get("profile_keys", keys)
    with open(path, "w") as f:
        f.write(f"image: orvane-test\nbootargs: {b['bootargs']}\ninitramfs: {b['initramfs']}\n"
                f"qemu: {qemu}\ntimeout: 600\n{keys}")
    _, reason, _ = gt.run(path, build, os.path.join(TOP, "arch/powerpc/boot/dts/vesk.dts"), logs)
    text = open(os.path.join(logs, f"bench_{kind}.log"), errors="replace").read()
    marked = open(marks_path).read() if marks and os.path.exists(marks_path) else ""
    return reason, text, hist, marked


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build"), help="the build directory (default build)")
    ap.add_argument("--profile", metavar="NAME", help="profile the boot that makes figure NAME")
    ap.add_argument("--self-test", action="store_true", help="check the log parsing and exit")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    build = os.path.join(args.build, "target")
    logs = os.path.join(args.build, "bench-logs")
    gt = load_guest_test()
    work = tempfile.mkdtemp(prefix="bench-")
    plugin = syms = start = stop = None
    profiled = None
    # The USB spans' markers, in the benchmark's own image.
    bench_syms = {n: a for a, n in symbols(os.path.join(build, "usr/bin/bench"))}
    usb_marks = (bench_syms["usb_span_start"], bench_syms["usb_span_stop"])
    # The idle routine spins until an interrupt (no low-power state), so its
    # instructions are left out of the spans: from it to the next symbol.
    kernel_syms = symbols(os.path.join(build, "orvane-test"))
    idle = next(i for i, (_, n) in enumerate(kernel_syms) if n == "e500_power_save")
    usb_marks += (kernel_syms[idle][0], kernel_syms[idle + 1][0])
    marks_plugin = build_plugin(work)
    if args.profile:
        kinds = {n: k for n, k, _ in FIGURES}
        if args.profile not in kinds:
            raise SystemExit(f"no figure {args.profile!r}")
        profiled = kinds[args.profile]
        plugin = build_plugin(work)
        syms = symbols(os.path.join(build, "orvane-test"))
        addr = {n: a for a, n in syms}
        if args.profile == "boot-to-init":
            stop = "user"
        elif profiled in ("user", "ext3", "swap", "disk"):
            start = "user"
        elif profiled == "usb":
            start, stop = "%x" % usb_marks[0], "%x" % usb_marks[1]
        else:
            first, last = KERNEL_STEPS[args.profile]
            find = lambda part: next(a for n, a in addr.items() if n == part or f"{len(part)}{part}E" in n)
            start, stop = "%x" % find(first), "%x" % find(last)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(BOOTS)) as pool:
        def boot(k):
            if k == profiled:
                return pool.submit(run_boot, gt, k, build, logs, work, plugin, start, stop,
                                   usb_marks if k == "usb" else None)
            if k == "usb":
                return pool.submit(run_boot, gt, k, build, logs, work, marks_plugin, marks=usb_marks)
            return pool.submit(run_boot, gt, k, build, logs, work)
        runs = {k: boot(k) for k in BOOTS}
        results = {k: f.result() for k, f in runs.items()}
    figures, problems = {}, []
    for kind, (reason, text, _, marked) in results.items():
        got, failed = parse_figures(text)
        figures.update(got)
        if kind == "usb":
            got, bad = span_figures(text, marked, *usb_marks[:2])
            figures.update(got)
            failed += bad
        problems += [f"{kind} boot: {reason}"] if reason else []
        problems += [f"{kind} boot: {f}" for f in failed]
    over = 0
    print(f"{'operation':28} {'instructions':>12} {'bound':>10}")
    for name, _, bound in FIGURES:
        v = figures.get(name)
        if v is None:
            problems.append(f"no figure for {name}")
            print(f"{name:28} {'-':>12}")
            continue
        mark = ""
        if bound is not None and v > bound:
            if name in EXPLAINED:
                mark = "  over (why: docs/performance.md)"
            else:
                mark, over = "  over", over + 1
        print(f"{name:28} {v:12,} {bound if bound is not None else '':>10}{mark}")
    if profiled:
        whole, top = fold(results[profiled][2], syms)
        print(f"\nprofile of the {profiled} boot: {whole:,} instructions")
        for n, c in top:
            print(f"{c:12,} {100 * c / whole:5.1f}% {n}")
    for p in problems:
        print("problem:", p, file=sys.stderr)
    return 1 if problems or over else 0


if __name__ == "__main__":
    sys.exit(main())
