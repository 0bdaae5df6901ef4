/* A RAM disk from user space: a partition table made by sfdisk written
 * through /dev/ram0 and re-read, the partitions under /sys/block and in
 * /proc/diskstats, the queue directory, data written through a
 * partition's file read back byte for byte through the whole disk
 * (buffered and direct), the size
 * and sector-size commands, seeks to the end, re-reading and flushing
 * refused while a partition is open, and a flush that empties the disk. */
#include "rt_ksysfs.h"
#include "rt_blk.h"
#include "blk_image.h"

static unsigned char buf[16384], back[16384];
static unsigned char dbuf[8192] __attribute__((aligned(4096)));

int main(void)
{
	char text[4096];
	int r;
	ut_begin("blk_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	ks_mkdir("/dev", 0755);
	ut_case("mount", ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0,
		"errno=%d", errno);
	ut_case("sysfs-disk", ks_file_is("/sys/block/ram0/size", "8192\n") &&
				      ks_file_is("/sys/block/ram0/range", "8\n"),
		"errno=%d", errno);
	/* A bio-based queue: no scheduler to show or switch, and no iosched. */
	r = ks_write_file("/sys/block/ram0/queue/scheduler", "deadline", 8);
	ut_case("queue-dir", ks_file_is("/sys/block/ram0/queue/scheduler", "none\n") && r == 8 &&
				     ks_file_is("/sys/block/ram0/queue/max_sectors_kb", "512\n") &&
				     ks_read_file("/sys/block/ram0/queue/iosched/fifo_batch", text, sizeof(text)) < 0,
		"r=%d errno=%d", r, errno);
	ut_case("mknod", rt_mknod("/dev/ram0", S_IFBLK | 0600, USER_MKDEV(1, 0)) == 0 &&
				 rt_mknod("/dev/ram0p1", S_IFBLK | 0600, USER_MKDEV(1, 1)) == 0 &&
				 rt_mknod("/dev/ram0p5", S_IFBLK | 0600, USER_MKDEV(1, 5)) == 0,
		"errno=%d", errno);

	int disk = open("/dev/ram0", O_RDWR, 0);
	ut_case("open-disk", disk >= 0, "errno=%d", errno);
	uint64_t bytes = 0;
	unsigned ssz = 0;
	ut_case("size-commands", rt_ioctl(disk, BLKGETSIZE64, &bytes) == 0 && bytes == BLK_IMAGE_BYTES &&
					 rt_ioctl(disk, BLKSSZGET, &ssz) == 0 && ssz == 512,
		"bytes=%llu ssz=%u errno=%d", (unsigned long long)bytes, ssz, errno);
	ut_case("never-written-reads-zeros", blk_get_at(disk, 1 << 20, back, 4096) && back[0] == 0 && back[4095] == 0,
		"errno=%d", errno);

	int ok = 1;
	for (unsigned i = 0; i < sizeof(blk_image) / sizeof(blk_image[0]); i++)
		ok &= blk_put_at(disk, (long)blk_image[i].sector * 512, blk_image[i].data, 512);
	ut_case("write-table", ok && rt_fsync(disk) == 0, "errno=%d", errno);
	ut_case("reread", rt_ioctl(disk, BLKRRPART, 0) == 0, "errno=%d", errno);
	ut_case("partitions", ks_file_is("/sys/block/ram0/ram0p1/start", "2048\n") &&
				      ks_file_is("/sys/block/ram0/ram0p1/size", "2048\n") &&
				      ks_file_is("/sys/block/ram0/ram0p2/start", "4096\n") &&
				      ks_file_is("/sys/block/ram0/ram0p3/size", "2\n") &&
				      ks_file_is("/sys/block/ram0/ram0p5/start", "6144\n") &&
				      ks_file_is("/sys/block/ram0/ram0p6/size", "1024\n") &&
				      ks_file_is("/sys/block/ram0/ram0p6/partition", "6\n"),
		"errno=%d", errno);
	ks_read_file("/proc/diskstats", text, sizeof(text));
	ut_case("diskstats", ks_strstr(text, " ram0p5 ") && ks_strstr(text, " ram0p6 "), "got '%.200s'", text);
	/* RAM disks keep their partitions out of /proc/partitions. */
	ks_read_file("/proc/partitions", text, sizeof(text));
	ut_case("proc-partitions", ks_strstr(text, "major minor  #blocks  name\n\n") && !ks_strstr(text, "ram0"),
		"got '%.200s'", text);

	int p1 = open("/dev/ram0p1", O_RDWR, 0);
	ut_case("open-partition", p1 >= 0, "errno=%d", errno);
	ut_case("partition-size", rt_ioctl(p1, BLKGETSIZE64, &bytes) == 0 && bytes == 2048 * 512,
		"bytes=%llu", (unsigned long long)bytes);
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (unsigned char)(i * 7 + 3);
	ut_case("write-partition", blk_put_at(p1, 4096, buf, sizeof(buf)) && rt_fsync(p1) == 0, "errno=%d", errno);
	ok = blk_get_at(disk, 2048 * 512 + 4096, back, sizeof(back));
	ut_case("read-through-disk", ok && !memcmp(buf, back, sizeof(buf)), "ok=%d", ok);
	memset(back, 0, sizeof(back));
	ok = blk_get_at(p1, 4096, back, sizeof(back));
	ut_case("read-through-partition", ok && !memcmp(buf, back, sizeof(buf)), "ok=%d", ok);

	/* Direct I/O moves the same bytes as the cache does. */
	int d1 = open("/dev/ram0p1", O_RDWR | O_DIRECT, 0);
	for (unsigned i = 0; i < sizeof(dbuf); i++)
		dbuf[i] = (unsigned char)(i * 13 + 1);
	ok = d1 >= 0 && blk_put_at(d1, 65536, dbuf, sizeof(dbuf));
	ok = ok && blk_get_at(disk, 2048 * 512 + 65536, back, sizeof(dbuf)) && !memcmp(back, dbuf, sizeof(dbuf));
	ut_case("direct-write", ok, "d1=%d errno=%d", d1, errno);
	memset(dbuf, 0, sizeof(dbuf));
	ok = d1 >= 0 && blk_get_at(d1, 4096, dbuf, sizeof(dbuf)) && !memcmp(dbuf, buf, sizeof(dbuf));
	ut_case("direct-read", ok, "errno=%d", errno);
	r = -1;
	if (d1 >= 0 && lseek(d1, 100, SEEK_SET) == 100)
		r = (int)read(d1, dbuf, 512);
	ut_case("direct-misaligned", r < 0 && errno == EINVAL, "r=%d errno=%d", r, errno);
	close(d1);

	/* A partial page keeps what is around it. */
	int p5 = open("/dev/ram0p5", O_RDWR, 0);
	memset(buf, 0xa5, 700);
	ok = p5 >= 0 && blk_put_at(p5, 1000, buf, 700) && rt_fsync(p5) == 0;
	ok = ok && blk_get_at(disk, 6144L * 512, back, 4096);
	int around = back[999] == 0 && back[1000] == 0xa5 && back[1699] == 0xa5 && back[1700] == 0;
	ut_case("partial-write", ok && around, "ok=%d errno=%d", ok, errno);
	close(p5);

	ut_case("seek-end", lseek(p1, 2048 * 512, SEEK_SET) == 2048 * 512 &&
				    lseek(p1, 2048 * 512 + 1, SEEK_SET) < 0 && errno == EINVAL,
		"errno=%d", errno);
	r = rt_ioctl(disk, BLKRRPART, 0);
	ut_case("reread-busy", r < 0 && errno == EBUSY, "r=%d errno=%d", r, errno);
	r = rt_ioctl(p1, BLKRRPART, 0);
	ut_case("reread-partition", r < 0 && errno == EINVAL, "r=%d errno=%d", r, errno);
	r = rt_ioctl(disk, BLKFLSBUF, 0);
	ut_case("flush-busy", r < 0 && errno == EBUSY, "r=%d errno=%d", r, errno);
	close(p1);

	ut_case("flush", rt_ioctl(disk, BLKFLSBUF, 0) == 0, "errno=%d", errno);
	ok = blk_get_at(disk, 0, back, 512);
	ut_case("flushed-reads-zeros", ok && back[510] == 0 && back[511] == 0, "ok=%d b=%x", ok, back[510]);
	close(disk);
	ut_finish();
}
