/* Loop devices from user space: a file on tmpfs holding a disk image
 * partitioned by sfdisk is bound to /dev/loop0; its partitions appear under
 * /sys/block and in /proc/partitions, reads and writes through the device
 * files match the file byte for byte, the status requests report the
 * binding, and unbinding lets the file go. */
#include "rt_ksysfs.h"
#include "rt_blk.h"
#include "rt_loop.h"
#include "blk_image.h"

#define IMG "/tmp/disk.img"
#define IMG_BYTES (8192L * 512)
#define CHUNK 16384

static unsigned char buf[CHUNK], back[CHUNK];

static unsigned char fill(long i) { return (unsigned char)((i * 31) ^ (i >> 9)); }

/* The image: a pattern everywhere, then the table's sectors over it. */
static int make_image(void)
{
	int fd = open(IMG, O_RDWR | O_CREAT, 0600);
	if (fd < 0)
		return -1;
	for (long off = 0; off < IMG_BYTES; off += CHUNK) {
		for (long i = 0; i < CHUNK; i++)
			buf[i] = fill(off + i);
		if (!blk_put_at(fd, off, buf, CHUNK))
			return -1;
	}
	for (unsigned i = 0; i < sizeof(blk_image) / sizeof(blk_image[0]); i++)
		if (!blk_put_at(fd, (long)blk_image[i].sector * 512, blk_image[i].data, 512))
			return -1;
	return fd;
}

/* The first mismatching byte between the device and the file, or -1. */
static long compare(int dev, long dev_off, int file, long file_off, long n)
{
	for (long done = 0; done < n; done += CHUNK) {
		long len = n - done < CHUNK ? n - done : CHUNK;
		if (!blk_get_at(dev, dev_off + done, buf, (size_t)len) || !blk_get_at(file, file_off + done, back, (size_t)len))
			return done;
		for (long i = 0; i < len; i++)
			if (buf[i] != back[i])
				return done + i;
	}
	return -1;
}

int main(void)
{
	char text[4096];
	struct loop_status64 st;
	int r;
	ut_begin("loop_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	ks_mkdir("/tmp", 01777);
	ut_case("mount",
		ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0 &&
			ks_mount("tmpfs", "/tmp", "tmpfs") == 0,
		"errno=%d", errno);
	ut_case("devices-made", ks_file_is("/sys/block/loop0/size", "0\n") && ks_file_is("/sys/block/loop7/size", "0\n") &&
					ks_file_is("/sys/block/loop0/range", "8\n") &&
					ks_file_is("/sys/block/loop0/queue/scheduler", "none\n"),
		"errno=%d", errno);
	ut_case("mknod",
		rt_mknod("/dev/loop0", S_IFBLK | 0600, USER_MKDEV(LOOP_MAJOR, 0)) == 0 &&
			rt_mknod("/dev/loop0p1", S_IFBLK | 0600, USER_MKDEV(LOOP_MAJOR, 1)) == 0 &&
			rt_mknod("/dev/loop1", S_IFBLK | 0600, USER_MKDEV(LOOP_MAJOR, 8)) == 0 &&
			rt_mknod("/dev/loop2", S_IFBLK | 0600, USER_MKDEV(LOOP_MAJOR, 16)) == 0,
		"errno=%d", errno);

	int img = make_image();
	ut_case("image", img >= 0, "errno=%d", errno);
	int dev = open("/dev/loop0", O_RDWR, 0);
	ut_case("open-device", dev >= 0, "errno=%d", errno);
	r = rt_ioctl(dev, LOOPREQ_GET_STATUS64, &st);
	ut_case("unbound-status", r < 0 && errno == ENXIO, "r=%d errno=%d", r, errno);

	r = rt_ioctl(dev, LOOPREQ_SET_FD, (void *)(long)img);
	ut_case("bind", r == 0, "r=%d errno=%d", r, errno);
	r = rt_ioctl(dev, LOOPREQ_SET_FD, (void *)(long)img);
	ut_case("bind-again-busy", r < 0 && errno == EBUSY, "r=%d errno=%d", r, errno);
	uint64_t bytes = 0;
	ut_case("size", rt_ioctl(dev, BLKGETSIZE64, &bytes) == 0 && bytes == IMG_BYTES && ks_file_is("/sys/block/loop0/size", "8192\n"),
		"bytes=%llu errno=%d", (unsigned long long)bytes, errno);
	ut_case("partitions-sysfs",
		ks_file_is("/sys/block/loop0/loop0p1/start", "2048\n") && ks_file_is("/sys/block/loop0/loop0p1/size", "2048\n") &&
			ks_file_is("/sys/block/loop0/loop0p2/start", "4096\n") &&
			ks_file_is("/sys/block/loop0/loop0p5/start", "6144\n") &&
			ks_file_is("/sys/block/loop0/loop0p6/size", "1024\n"),
		"errno=%d", errno);
	ks_read_file("/proc/partitions", text, sizeof(text));
	ut_case("partitions-proc",
		ks_strstr(text, " loop0\n") && ks_strstr(text, " loop0p1\n") && ks_strstr(text, " loop0p2\n") &&
			ks_strstr(text, " loop0p5\n") && ks_strstr(text, " loop0p6\n"),
		"got '%s'", text);

	/* Writes through a partition and through the disk reach the file. */
	int p1 = open("/dev/loop0p1", O_RDWR, 0);
	for (unsigned i = 0; i < CHUNK; i++)
		buf[i] = (unsigned char)(i * 7 + 3);
	int ok = p1 >= 0 && blk_put_at(p1, 4096, buf, CHUNK) && rt_fsync(p1) == 0;
	ok = ok && blk_get_at(img, 2048L * 512 + 4096, back, CHUNK) && !memcmp(buf, back, CHUNK);
	ut_case("write-partition", ok, "p1=%d errno=%d", p1, errno);
	long at = compare(p1, 0, img, 2048L * 512, 2048L * 512);
	ut_case("read-partition", at < 0, "first difference at %ld", at);
	at = compare(dev, 0, img, 0, IMG_BYTES);
	ut_case("read-whole-disk", at < 0, "first difference at %ld", at);
	memset(buf, 0x5c, 3000);
	ok = blk_put_at(dev, 3L << 20, buf, 3000) && rt_fsync(dev) == 0;
	ok = ok && blk_get_at(img, (3L << 20) - 8, back, 3016) && !memcmp(back + 8, buf, 3000) && back[7] == fill((3L << 20) - 1) &&
	     back[3008] == fill((3L << 20) + 3000);
	ut_case("write-disk", ok, "errno=%d", errno);
	at = compare(dev, 0, img, 0, IMG_BYTES);
	ut_case("disk-matches-file", at < 0, "first difference at %ld", at);

	/* Both views now cache the partition's sectors: a write through either
	 * is seen through the other at once, with no sync between. */
	memset(buf, 0xa7, 1000);
	int seen_by_part = blk_put_at(dev, 2048L * 512 + 8192 + 100, buf, 1000) &&
			   blk_get_at(p1, 8192 + 100, back, 1000) && !memcmp(buf, back, 1000);
	memset(buf, 0x3e, 1000);
	int seen_by_disk = blk_put_at(p1, 8192 + 600, buf, 1000) &&
			   blk_get_at(dev, 2048L * 512 + 8192 + 600, back, 1000) && !memcmp(buf, back, 1000);
	int seen_by_file = blk_get_at(img, 2048L * 512 + 8192 + 100, back, 1500) && back[0] == 0xa7 &&
			   back[499] == 0xa7 && back[500] == 0x3e && back[1499] == 0x3e;
	ut_case("views-agree", seen_by_part && seen_by_disk && seen_by_file, "part %d disk %d file %d", seen_by_part,
		seen_by_disk, seen_by_file);

	memset(&st, 0, sizeof(st));
	strcpy((char *)st.file_name, IMG);
	r = rt_ioctl(dev, LOOPREQ_SET_STATUS64, &st);
	memset(&st, 0xcc, sizeof(st));
	ok = r == 0 && rt_ioctl(dev, LOOPREQ_GET_STATUS64, &st) == 0;
	ut_case("status", ok && st.unit_number == 0 && st.data_offset == 0 && st.key_length == 0 &&
				  !strcmp((char *)st.file_name, IMG) && st.backing_inode != 0,
		"r=%d errno=%d unit=%u", r, errno, st.unit_number);

	/* A file opened read-only makes a read-only device. */
	int ro = open(IMG, O_RDONLY, 0);
	int dev1 = open("/dev/loop1", O_RDWR, 0);
	ok = ro >= 0 && dev1 >= 0 && rt_ioctl(dev1, LOOPREQ_SET_FD, (void *)(long)ro) == 0 &&
	     rt_ioctl(dev1, LOOPREQ_GET_STATUS64, &st) == 0 && (st.status_flags & LOOPF_READ_ONLY);
	ut_case("read-only-file", ok, "errno=%d flags=%u", errno, st.status_flags);
	ut_case("read-only-clear", rt_ioctl(dev1, LOOPREQ_CLR_FD, 0) == 0, "errno=%d", errno);
	close(dev1);
	close(ro);

	/* Stacking: onto a bound loop device, never onto itself or an unbound one. */
	dev1 = open("/dev/loop1", O_RDWR, 0);
	int self = open("/dev/loop1", O_RDWR, 0);
	int idle = open("/dev/loop2", O_RDWR, 0);
	r = rt_ioctl(dev1, LOOPREQ_SET_FD, (void *)(long)self);
	ut_case("stack-on-itself", r < 0 && errno == EBUSY, "r=%d errno=%d", r, errno);
	r = rt_ioctl(dev1, LOOPREQ_SET_FD, (void *)(long)idle);
	ut_case("stack-on-unbound", r < 0 && errno == EINVAL, "r=%d errno=%d", r, errno);
	int under = open("/dev/loop0", O_RDWR, 0);
	r = rt_ioctl(dev1, LOOPREQ_SET_FD, (void *)(long)under);
	at = r == 0 ? compare(dev1, 0, img, 0, IMG_BYTES) : 0;
	ut_case("stack-on-bound", r == 0 && at < 0, "r=%d errno=%d at=%ld", r, errno, at);
	close(self);
	ut_case("stack-clear", rt_ioctl(dev1, LOOPREQ_CLR_FD, 0) == 0, "errno=%d", errno);
	close(under);
	close(idle);
	close(dev1);

	/* Unbinding waits for the last opener but the caller. */
	close(p1);
	int dev2 = open("/dev/loop0", O_RDONLY, 0);
	r = rt_ioctl(dev, LOOPREQ_CLR_FD, 0);
	ut_case("clear-while-open-twice", r < 0 && errno == EBUSY, "r=%d errno=%d", r, errno);
	close(dev2);
	r = rt_ioctl(dev, LOOPREQ_CLR_FD, 0);
	ut_case("clear", r == 0, "r=%d errno=%d", r, errno);
	r = rt_ioctl(dev, LOOPREQ_GET_STATUS64, &st);
	ut_case("cleared-status", r < 0 && errno == ENXIO, "r=%d errno=%d", r, errno);
	ks_read_file("/proc/partitions", text, sizeof(text));
	ut_case("cleared-partitions", !ks_strstr(text, "loop0p1") && ks_file_is("/sys/block/loop0/size", "0\n"),
		"got '%s'", text);
	/* The file is free again: another device takes it. */
	dev1 = open("/dev/loop1", O_RDWR, 0);
	ok = dev1 >= 0 && rt_ioctl(dev1, LOOPREQ_SET_FD, (void *)(long)img) == 0;
	ut_case("rebind-elsewhere", ok && rt_ioctl(dev1, LOOPREQ_CLR_FD, 0) == 0, "errno=%d", errno);
	close(dev1);

	/* A number past the devices made at start-up makes its device when opened. */
	ok = rt_mknod("/dev/loop8", S_IFBLK | 0600, USER_MKDEV(LOOP_MAJOR, 64)) == 0;
	int dev8 = open("/dev/loop8", O_RDWR, 0);
	ut_case("probe-new-device", ok && dev8 >= 0 && ks_file_is("/sys/block/loop8/size", "0\n"), "errno=%d", errno);
	close(dev8);
	close(dev);
	close(img);
	ut_finish();
}
