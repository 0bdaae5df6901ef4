/* O_DIRECT on a disk of the test image's scripted SCSI host (booted with
 * scsi_sim.disks=1): reads and writes of /dev/sda and of a file of an ext2
 * volume on sda1 move between the program's memory and the target's store
 * (its CRC32 of the region matches right after a write, each read reaches
 * the target) and leave nothing in the page cache (mincore of a mapping of
 * the same bytes); asynchronous ones (io_submit) complete through their
 * events, one cut short at the end of the disk too; buffers, offsets and
 * lengths off the device's sector are refused with EINVAL. */
#include "vol.h"
#include "rt_scsi_sim.h"
#include "rt_memcalls.h"
#include <orvane/abi/ioctl.h>
#include <orvane/abi/aio.h>

/* Raw tests use sda2's sectors: clear of the partition table and sda1. */
#define RAW_LBA 4096L
#define RAW_OFF (RAW_LBA * 512)
#define SDA1_LBA 2048L
#define BIG 65536

static unsigned char buf[BIG + 4096] __attribute__((aligned(4096)));
static unsigned char back[BIG + 4096] __attribute__((aligned(4096)));

/* The CRC32 of count sectors of disk 0 from lba, as the target holds them. */
static unsigned long store_crc(long lba, long count)
{
	char cmd[64];
	snprintf(cmd, sizeof(cmd), "crc 0 0 %ld %ld", lba, count);
	return sim_ctl(cmd) ? sim_ctl_value("crc") : ~0ul;
}

/* Pages of [off, off + len) of fd in the page cache; -1 when that cannot
 * be told. */
static int cached_pages(int fd, long off, long len)
{
	unsigned char vec[32];
	long pages = (len + 4095) / 4096;
	if (pages > (long)sizeof(vec))
		return -1;
	void *m = mmap(0, (size_t)len, PROT_READ, MAP_SHARED, fd, off);
	if (m == MAP_FAILED)
		return -1;
	int n = mincore(m, (size_t)len, vec) ? -1 : 0;
	for (long i = 0; n >= 0 && i < pages; i++)
		n += vec[i] & 1;
	munmap(m, (size_t)len);
	return n;
}

static void fill(unsigned char *p, size_t n, uint32_t seed)
{
	struct vol_pattern pat;
	vol_pattern_start(&pat, seed);
	vol_pattern_fill(&pat, p, n);
}

/* Refusals of misplaced requests: each must fail with EINVAL. */
static void refusals(const char *what, int fd, long base)
{
	struct {
		const char *name;
		long buf_off, len, off;
	} bad[] = {
		{"buffer", 256, 4096, 0},
		{"offset", 0, 4096, 256},
		{"length", 0, 300, 0},
	};
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		char name[64];
		snprintf(name, sizeof(name), "%s-refuses-%s", what, bad[i].name);
		long off = base + bad[i].off;
		long r = lseek(fd, off, SEEK_SET) == off ? read(fd, back + bad[i].buf_off, (size_t)bad[i].len) : -2;
		int e = errno;
		long w = lseek(fd, off, SEEK_SET) == off ? write(fd, buf + bad[i].buf_off, (size_t)bad[i].len) : -2;
		ut_case(name, r == -1 && e == EINVAL && w == -1 && errno == EINVAL, "read=%ld errno=%d write=%ld errno=%d",
			r, e, w, errno);
	}
}

static void aio_prep(struct iocb *cb, int op, int fd, void *p, unsigned long n, long off)
{
	memset(cb, 0, sizeof(*cb));
	cb->aio_lio_opcode = (unsigned short)op;
	cb->aio_fildes = (unsigned)fd;
	cb->aio_buf = (unsigned long)p;
	cb->aio_nbytes = n;
	cb->aio_offset = off;
	cb->aio_data = (unsigned long)n;
}

/* One asynchronous request and its event: the event's result, or a
 * negative number when the calls failed. */
static long aio_one(unsigned ctx, int op, int fd, void *p, unsigned long n, long off)
{
	struct iocb cb, *v[1] = {&cb};
	struct io_event ev;
	struct timespec t = {10, 0};
	aio_prep(&cb, op, fd, p, n, off);
	if (SC3(SYS_io_submit, ctx, 1, v) != 1)
		return -1000 - errno;
	if (rt_call(SYS_io_getevents, ctx, 1, 1, (long)&ev, (long)&t, 0) != 1)
		return -2000 - errno;
	return ev.obj == (unsigned long)&cb ? (long)ev.res : -3000;
}

/* Asynchronous direct requests on the disk: a write whose bytes are in
 * the store when its event arrives, a read of them, and a read that the
 * end of the disk cuts short. */
static void raw_async(int fd)
{
	unsigned ctx = 0;
	if (SC2(SYS_io_setup, 4, &ctx)) {
		ut_case("aio-setup", 0, "errno=%d", errno);
		return;
	}
	fill(buf, BIG, 21);
	long w = aio_one(ctx, IOCB_CMD_PWRITE, fd, buf, BIG, RAW_OFF + 2 * BIG);
	unsigned long crc = store_crc(RAW_LBA + 2 * BIG / 512, BIG / 512);
	ut_case("aio-write", w == BIG && crc == vol_crc32(0, buf, BIG), "res=%ld crc=%lx/%x", w, crc,
		vol_crc32(0, buf, BIG));
	memset(back, 0, BIG);
	long r = aio_one(ctx, IOCB_CMD_PREAD, fd, back, BIG, RAW_OFF + 2 * BIG);
	ut_case("aio-read", r == BIG && !memcmp(back, buf, BIG), "res=%ld", r);
	/* 8192 sectors: a read of 8 KB from 4 KB before the end gets 4 KB. */
	r = aio_one(ctx, IOCB_CMD_PREAD, fd, back, 8192, 8192L * 512 - 4096);
	ut_case("aio-read-end-of-disk", r == 4096, "res=%ld", r);
	SC1(SYS_io_destroy, ctx);
}

static void raw_disk(void)
{
	int fd = open("/dev/sda", O_RDWR | O_DIRECT, 0);
	ut_case("raw-open", fd >= 0, "errno=%d", errno);
	if (fd < 0)
		return;

	/* 64 KB and 4 KB writes: in the store at once, no fsync needed. */
	fill(buf, BIG + 4096, 11);
	unsigned long w0 = sim_ctl_value("write10");
	int ok = blk_put_at(fd, RAW_OFF, buf, BIG) && blk_put_at(fd, RAW_OFF + BIG, buf + BIG, 4096);
	unsigned long c64 = store_crc(RAW_LBA, BIG / 512), c4 = store_crc(RAW_LBA + BIG / 512, 8);
	ut_case("raw-write-reaches-store",
		ok && c64 == vol_crc32(0, buf, BIG) && c4 == vol_crc32(0, buf + BIG, 4096) && sim_ctl_value("write10") > w0,
		"ok=%d crc=%lx/%x crc4=%lx/%x", ok, c64, vol_crc32(0, buf, BIG), c4, vol_crc32(0, buf + BIG, 4096));

	/* Reads: every one goes to the target and lands in our buffer. */
	int same = 1;
	unsigned long r0 = sim_ctl_value("read10");
	for (int round = 0; round < 2; round++) {
		memset(back, 0, sizeof(back));
		same = same && blk_get_at(fd, RAW_OFF, back, BIG) && !memcmp(back, buf, BIG);
	}
	unsigned long r1 = sim_ctl_value("read10");
	ut_case("raw-read-from-target", same && r1 >= r0 + 2, "same=%d read10 %lu -> %lu", same, r0, r1);

	/* A sector-aligned piece (the device's unit) into the middle of a page. */
	memset(back, 0, 4096);
	ok = blk_get_at(fd, RAW_OFF + 1536, back + 512, 1024);
	ut_case("raw-sector-unit", ok && !memcmp(back + 512, buf + 1536, 1024) && back[511] == 0 && back[1536] == 0,
		"ok=%d errno=%d", ok, errno);

	int cached = cached_pages(fd, RAW_OFF, BIG + 4096);
	ut_case("raw-not-cached", cached == 0, "cached=%d errno=%d", cached, errno);
	refusals("raw", fd, RAW_OFF);
	raw_async(fd);
	close(fd);
}

/* The volume image onto sda1, written directly 64 KB at a time. */
static int put_volume(void)
{
	int img = open("/vol/odx.img", O_RDONLY, 0);
	int dev = open("/dev/sda1", O_WRONLY | O_DIRECT, 0);
	long done = 0, n;
	while (img >= 0 && dev >= 0 && (n = read(img, buf, BIG)) > 0 && write(dev, buf, (size_t)n) == n)
		done += n;
	close(img);
	close(dev);
	return done == 1024 * 1024;
}

/* The disk block of block i of fd (FIBMAP), or -1. */
static long file_block(int fd, int i)
{
	int b = i;
	return rt_ioctl(fd, FIBMAP, &b) ? -1 : b;
}

static void volume_file(void)
{
	ut_case("volume-copied", put_volume(), "errno=%d", errno);
	ut_case("volume-mount", rt_mount("/dev/sda1", "/mnt", "ext2", 0, 0) == 0, "errno=%d", errno);

	/* The tree's file, read directly. */
	int fd = open("/mnt/old", O_RDONLY | O_DIRECT, 0);
	fill(buf, 16384, 5);
	memset(back, 0, 16384);
	int ok = fd >= 0 && blk_get_at(fd, 0, back, 16384) && !memcmp(back, buf, 16384);
	int cached = cached_pages(fd, 0, 16384);
	ut_case("file-read", ok, "fd=%d errno=%d", fd, errno);
	ut_case("file-read-not-cached", cached == 0, "cached=%d", cached);
	/* Past the end: what there is. */
	long r = lseek(fd, 12288, SEEK_SET) == 12288 ? read(fd, back, 8192) : -2;
	ut_case("file-read-stops-at-end", r == 4096 && !memcmp(back, buf + 12288, 4096), "r=%ld errno=%d", r, errno);
	close(fd);

	/* A new file of twelve 1 KB blocks, written directly: on disk right
	 * away, where FIBMAP says, and never in the cache. */
	fd = open("/mnt/new", O_RDWR | O_CREAT | O_DIRECT, 0644);
	fill(buf, 12288, 12);
	ok = fd >= 0 && blk_put_at(fd, 0, buf, 12288);
	long b0 = fd >= 0 ? file_block(fd, 0) : -1;
	int contiguous = b0 > 0;
	for (int i = 1; contiguous && i < 12; i++)
		contiguous = file_block(fd, i) == b0 + i;
	unsigned long crc = contiguous ? store_crc(SDA1_LBA + b0 * 2, 24) : 0;
	ut_case("file-write", ok, "fd=%d errno=%d", fd, errno);
	ut_case("file-write-in-store", contiguous && crc == vol_crc32(0, buf, 12288), "b0=%ld contiguous=%d crc=%lx/%x",
		b0, contiguous, crc, vol_crc32(0, buf, 12288));
	memset(back, 0, 12288);
	ok = blk_get_at(fd, 0, back, 12288) && !memcmp(back, buf, 12288);
	cached = cached_pages(fd, 0, 12288);
	ut_case("file-read-back", ok, "errno=%d", errno);
	ut_case("file-not-cached", cached == 0, "cached=%d", cached);
	refusals("file", fd, 0);
	close(fd);
	ut_case("volume-umount", rt_umount("/mnt") == 0, "errno=%d", errno);
}

int main(void)
{
	ut_begin("odirect_test");
	int ok = vol_prepare() == 0 && ks_mount("debugfs", "/sys/kernel/debug", "debugfs") == 0;
	ut_case("mount", ok, "errno=%d", errno);
	ut_case("sda-appears", sim_wait_path("/sys/block/sda/size", 1, 20000), "no /sys/block/sda");
	ok = rt_mknod("/dev/sda", S_IFBLK | 0600, USER_MKDEV(8, 0)) == 0 &&
	     rt_mknod("/dev/sda1", S_IFBLK | 0600, USER_MKDEV(8, 1)) == 0;
	ut_case("mknod", ok, "errno=%d", errno);
	raw_disk();
	volume_file();
	return ut_end();
}
