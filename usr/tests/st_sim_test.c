/* A tape drive on the test image's scripted SCSI host (tests/target/scsi_sim_host.cpp,
 * booted with scsi_sim.tapes=1): through /dev/nst0 a file of variable blocks
 * and a file of fixed 512-byte blocks are written with filemarks, the tape
 * rewound, spaced over files and blocks, and read back with the digests of
 * what was written; the status and position requests follow every step;
 * bad counts and requests are refused; closing /dev/st0 rewinds. */
#include "rt_ksysfs.h"
#include "rt_scsi_sim.h"
#include "rt_blk.h"
#include <orvane/abi/mtio.h>

static unsigned char buf[16384] __attribute__((aligned(4096)));
static unsigned char back[16384] __attribute__((aligned(4096)));

static const unsigned var_sizes[3] = {1000, 3000, 5000};
#define FIXED_BLOCKS 8

static void fill(unsigned char *p, unsigned n, unsigned seed)
{
	for (unsigned i = 0; i < n; i++)
		p[i] = (unsigned char)(i * 31 + seed * 101 + (i >> 7));
}

/* A control request: 0 or the negative error. */
static int req(int fd, unsigned cmd, void *arg) { return rt_ioctl(fd, cmd, arg) < 0 ? -errno : 0; }

/* One tape operation. */
static int mt(int fd, int op, int count)
{
	struct mtop m;
	memset(&m, 0, sizeof(m));
	m.op = (short)op;
	m.count = count;
	return req(fd, MTREQ_OP, &m);
}

static int status(int fd, struct mtget *g)
{
	memset(g, 0x5a, sizeof(*g));
	return req(fd, MTREQ_GET, g);
}

/* The drive's block address, or the negative error. */
static long position(int fd)
{
	struct mtpos p;
	int r = req(fd, MTREQ_POS, &p);
	return r < 0 ? r : (long)p.block;
}

/* The status request reports this file and block. */
static int at(int fd, int file, int block)
{
	struct mtget g;
	return status(fd, &g) == 0 && g.file_number == file && g.block_number == block;
}

int main(void)
{
	struct mtget g;
	ut_begin("st_sim_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	int mounted = ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0;
	ut_case("mount", mounted, "errno=%d", errno);
	/* Minor bit 7: the node that does not rewind at close. */
	ut_case("mknod", rt_mknod("/dev/nst0", S_IFCHR | 0600, USER_MKDEV(SCSI_TAPE_MAJOR, 128)) == 0 &&
				 rt_mknod("/dev/st0", S_IFCHR | 0600, USER_MKDEV(SCSI_TAPE_MAJOR, 0)) == 0,
		"errno=%d", errno);

	/* The drive attaches during the boot's scan; wait for it. */
	int fd = -1;
	for (int waited = 0; fd < 0 && waited < 20000; waited += 100) {
		fd = open("/dev/nst0", O_RDWR, 0);
		if (fd < 0)
			sim_pause_ms(100);
	}
	ut_case("open-nst0", fd >= 0, "errno=%d", errno);
	int r = status(fd, &g);
	ut_case("status-at-start", r == 0 && g.drive_type == MTTYPE_SCSI_3 && g.file_number == 0 &&
					   g.block_number == 0 && (g.status & MTSTAT_BOT) && (g.status & MTSTAT_ONLINE) &&
					   !(g.status & MTSTAT_WR_PROT) && (g.dens_blk & MT_BLKSIZE_MASK) == 0,
		"r=%d type=%x file=%d block=%d status=%x dens_blk=%x", r, g.drive_type, g.file_number,
		g.block_number, (unsigned)g.status, (unsigned)g.dens_blk);

	/* File 0: three variable blocks. */
	unsigned var_crc[3];
	int ok = 1;
	for (int i = 0; i < 3; i++) {
		fill(buf, var_sizes[i], (unsigned)i + 1);
		var_crc[i] = sim_crc32(buf, var_sizes[i]);
		ok &= write(fd, buf, var_sizes[i]) == (long)var_sizes[i];
	}
	ut_case("write-variable", ok, "errno=%d", errno);
	ut_case("weof-variable", mt(fd, MTOP_WEOF, 1) == 0 && at(fd, 1, 0), "errno=%d", errno);

	/* File 1: fixed 512-byte blocks, written in two pieces. */
	r = mt(fd, MTOP_SETBLK, 512);
	ut_case("setblk-512", r == 0 && status(fd, &g) == 0 && (g.dens_blk & MT_BLKSIZE_MASK) == 512,
		"r=%d dens_blk=%x", r, (unsigned)g.dens_blk);
	fill(buf, FIXED_BLOCKS * 512, 9);
	unsigned fixed_crc = sim_crc32(buf, FIXED_BLOCKS * 512);
	ok = write(fd, buf, 4 * 512) == 4 * 512 && write(fd, buf + 4 * 512, 4 * 512) == 4 * 512;
	ut_case("write-fixed", ok, "errno=%d", errno);
	r = write(fd, buf, 100);
	ut_case("write-fixed-odd-refused", r < 0 && errno == EINVAL, "r=%d errno=%d", r, errno);
	ut_case("weof-fixed", mt(fd, MTOP_WEOF, 1) == 0 && at(fd, 2, 0), "errno=%d", errno);
	/* 3 blocks, a filemark, 8 blocks, a filemark: the drive's block address 13. */
	long pos = position(fd);
	ut_case("position-after-writing", pos == 13, "pos=%ld", pos);

	ut_case("rewind", mt(fd, MTOP_REW, 1) == 0 && at(fd, 0, 0) && position(fd) == 0, "errno=%d", errno);

	/* Read back in variable mode: the blocks as written, then the filemark. */
	ut_case("setblk-variable", mt(fd, MTOP_SETBLK, 0) == 0, "errno=%d", errno);
	ok = 1;
	for (int i = 0; i < 3; i++) {
		long n = read(fd, back, sizeof(back));
		ok &= n == (long)var_sizes[i] && sim_crc32(back, (unsigned long)n) == var_crc[i];
	}
	ut_case("read-variable-digests", ok, "errno=%d", errno);
	r = (int)read(fd, back, sizeof(back));
	ut_case("read-filemark", r == 0 && status(fd, &g) == 0 && g.file_number == 1 && g.block_number == 0 &&
					 (g.status & MTSTAT_EOF),
		"r=%d file=%d block=%d status=%x", r, g.file_number, g.block_number, (unsigned)g.status);

	ut_case("setblk-512-again", mt(fd, MTOP_SETBLK, 512) == 0, "errno=%d", errno);
	long n = read(fd, back, FIXED_BLOCKS * 512);
	ut_case("read-fixed-digest", n == FIXED_BLOCKS * 512 && sim_crc32(back, FIXED_BLOCKS * 512) == fixed_crc,
		"n=%ld errno=%d", n, errno);
	r = (int)read(fd, back, 512);
	ut_case("read-fixed-filemark", r == 0 && at(fd, 2, 0), "r=%d errno=%d", r, errno);

	/* Spacing: to file 1, three blocks on, one block read there. */
	ok = mt(fd, MTOP_REW, 1) == 0 && mt(fd, MTOP_FSF, 1) == 0 && at(fd, 1, 0) && mt(fd, MTOP_FSR, 3) == 0 &&
	     at(fd, 1, 3);
	pos = position(fd);
	ut_case("space-files-and-blocks", ok && pos == 7, "ok=%d pos=%ld errno=%d", ok, pos, errno);
	n = read(fd, back, 512);
	fill(buf, FIXED_BLOCKS * 512, 9);
	ut_case("read-after-space", n == 512 && sim_crc32(back, 512) == sim_crc32(buf + 3 * 512, 512), "n=%ld errno=%d", n,
		errno);
	ok = mt(fd, MTOP_BSR, 2) == 0;
	n = read(fd, back, 512);
	ut_case("backspace-blocks", ok && n == 512 && sim_crc32(back, 512) == sim_crc32(buf + 2 * 512, 512),
		"ok=%d n=%ld errno=%d", ok, n, errno);
	ok = mt(fd, MTOP_BSF, 1) == 0 && at(fd, 0, -1) && position(fd) == 3;
	ut_case("backspace-file", ok, "pos=%ld errno=%d", position(fd), errno);
	r = mt(fd, MTOP_EOM, 1);
	ok = r == 0 && status(fd, &g) == 0 && g.file_number == 2 && (g.status & MTSTAT_EOD) && position(fd) == 13;
	ut_case("end-of-data", ok, "r=%d file=%d block=%d status=%x", r, g.file_number, g.block_number,
		(unsigned)g.status);

	/* Counts and requests the driver refuses. */
	ut_case("setpart-without-partitions", mt(fd, MTOP_SETPART, 1) == -EINVAL, "errno=%d", errno);
	ut_case("setblk-beyond-limits", mt(fd, MTOP_SETBLK, 0x40001) == -EINVAL, "errno=%d", errno);
	ut_case("space-count-too-large", mt(fd, MTOP_FSF, 0x800000) == -EINVAL, "errno=%d", errno);
	ut_case("weof-negative", mt(fd, MTOP_WEOF, -1) == -EINVAL, "errno=%d", errno);
	ut_case("unknown-operation", mt(fd, 99, 1) == -ENOSYS, "errno=%d", errno);
	unsigned wrong = (MTREQ_GET & ~0x1fff0000u) | (24u << 16);
	ut_case("status-wrong-size", req(fd, wrong, &g) == -EINVAL, "errno=%d", errno);
	ut_case("status-bad-address", req(fd, MTREQ_GET, (void *)16) == -EFAULT, "errno=%d", errno);
	int pid = fork();
	if (pid == 0) {
		if (SC1(SYS_setuid, 1000) != 0)
			_exit(2);
		_exit(mt(fd, MTSETDRVBUFFER, 1) == -EPERM ? 0 : 1);
	}
	int wst = 0;
	ok = pid > 0 && waitpid(pid, &wst, 0) == pid && WIFEXITED(wst) && WEXITSTATUS(wst) == 0;
	ut_case("drvbuffer-needs-root", ok, "status=%x", wst);
	ut_case("still-at-end", position(fd) == 13, "pos=%ld", position(fd));
	ut_case("close-nst0", close(fd) == 0, "errno=%d", errno);

	/* The rewinding node: a read moves the tape, the close rewinds it. */
	fd = open("/dev/st0", O_RDONLY, 0);
	ok = fd >= 0 && mt(fd, MTOP_REW, 1) == 0 && mt(fd, MTOP_SETBLK, 0) == 0 && mt(fd, MTOP_FSR, 1) == 0;
	n = read(fd, back, sizeof(back));
	ok &= n == (long)var_sizes[1] && sim_crc32(back, (unsigned long)n) == var_crc[1];
	ut_case("read-st0", ok, "fd=%d n=%ld errno=%d", fd, n, errno);
	ut_case("close-st0", close(fd) == 0, "errno=%d", errno);
	fd = open("/dev/nst0", O_RDONLY, 0);
	pos = position(fd);
	ut_case("closed-st0-rewound", fd >= 0 && pos == 0 && at(fd, 0, 0), "fd=%d pos=%ld", fd, pos);
	close(fd);
	ut_finish();
}
