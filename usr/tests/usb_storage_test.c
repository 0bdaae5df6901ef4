/* USB sticks as SCSI disks (tests/guest/usb_storage_sd.test): the two
 * sticks QEMU plugs (one on EHCI, one behind a hub on the OHCI companion)
 * appear as sdX with their first partition, read the same as the images
 * made on the host, mount as ext2 and ext3, take writes that survive a
 * fresh mount and go back to the host whole for e2fsck. /proc/scsi and the
 * "max_sectors" attribute are checked on the way. Then the monitor unplugs
 * the fast stick under a stream of reads: they fail, none hangs, and the
 * disk goes away. When the first device found is a CD-ROM
 * (tests/guest/usb_storage_sr.test: a Bulk-only bridge to a SCSI CD-ROM)
 * sr0 reads whole as the ISO image made on the host and mounts as iso9660
 * instead. */
#include "vol.h"
#include "rt_proc.h"
#include "rt_timers.h"

#define SEED 0x5eed0071u
#define NEW_LEN 200000L

/* The disk of the given size in 512-byte blocks, waited for; its name in
 * name (e.g. "sdb"). 0 or -1. */
static int find_disk(unsigned long blocks, char *name, size_t n)
{
	for (int tries = 0; tries < 120; tries++) {
		for (char c = 'a'; c <= 'd'; c++) {
			char path[64], text[32];
			snprintf(path, sizeof(path), "/sys/block/sd%c/size", c);
			if (ks_read_file(path, text, sizeof(text)) <= 0)
				continue;
			unsigned long got = 0;
			char *nl = strchr(text, '\n');
			if (nl)
				*nl = 0;
			if (!rt_parse_num(text, 0xffffffffu, &got) && got == blocks) {
				snprintf(name, n, "sd%c", c);
				return 0;
			}
		}
		vol_sleep_ms(250);
	}
	return -1;
}

/* /dev/sdX1 made from /sys/block/sdX/sdX1/dev. */
static int part_node(const char *disk, char *node, size_t n)
{
	char path[64], text[32];
	snprintf(path, sizeof(path), "/sys/block/%s/%s1/dev", disk, disk);
	if (ks_read_file(path, text, sizeof(text)) <= 0)
		return -1;
	unsigned long major = 0, minor = 0;
	char *colon = strchr(text, ':');
	char *nl = colon ? strchr(colon, '\n') : 0;
	if (!colon || !nl)
		return -1;
	*colon = 0;
	*nl = 0;
	if (rt_parse_num(text, 4095, &major) || rt_parse_num(colon + 1, 0xfffff, &minor))
		return -1;
	snprintf(node, n, "/dev/%s1", disk);
	unlink(node);
	return rt_mknod(node, S_IFBLK | 0600, USER_MKDEV(major, minor));
}

static void one_stick(const char *tag, unsigned long blocks, const char *type)
{
	char disk[8], node[32], path[96], c[64], text[64];
	int r = find_disk(blocks, disk, sizeof(disk));
	snprintf(c, sizeof(c), "%s-disk", tag);
	ut_case(c, r == 0, "no disk of %lu blocks", blocks);
	if (r)
		return;
	printf("usb_storage_test: %s: /dev/%s\n", tag, disk);
	vol_node(disk);
	r = -1;
	for (int tries = 0; tries < 40 && r; tries++) {
		r = part_node(disk, node, sizeof(node));
		if (r)
			vol_sleep_ms(250);
	}
	snprintf(c, sizeof(c), "%s-partition", tag);
	ut_case(c, r == 0, "no %s1", disk);
	if (r)
		return;

	/* The partition table as the host wrote it. */
	snprintf(path, sizeof(path), "/dev/%s", disk);
	snprintf(c, sizeof(c), "%s-mbr", tag);
	ut_case(c, vol_digest(c, path, 0, 512) == 0, "errno=%d", errno);

	/* Settings made when the disk was found. */
	snprintf(path, sizeof(path), "/sys/block/%s/device/max_sectors", disk);
	long n = ks_read_file(path, text, sizeof(text));
	snprintf(c, sizeof(c), "%s-max-sectors", tag);
	ut_case(c, n > 0 && !strcmp(text, "240\n"), "read %ld: %s", n, n > 0 ? text : "");
	snprintf(c, sizeof(c), "%s-max-sectors-too-big", tag);
	n = ks_write_file(path, "2000", 4);
	ut_case(c, n < 0 && errno == EINVAL, "write gave %ld errno=%d", n, errno);
	snprintf(c, sizeof(c), "%s-max-sectors-64", tag);
	n = ks_write_file(path, "64", 2);
	long m = ks_read_file(path, text, sizeof(text));
	ut_case(c, n == 2 && m > 0 && !strcmp(text, "64\n"), "write %ld read %ld", n, m);

	/* Mount, read what the host put there, write, and mount again. */
	r = rt_mount(node, "/mnt", type, 0, 0);
	snprintf(c, sizeof(c), "%s-mount", tag);
	ut_case(c, r == 0, "errno=%d", errno);
	if (r)
		return;
	snprintf(c, sizeof(c), "%s-hello", tag);
	ut_case(c, vol_holds_text("/mnt/hello", "hello, stick\n"), "content differs");
	snprintf(c, sizeof(c), "%s-big", tag);
	ut_case(c, vol_digest(c, "/mnt/big", 0, 1 << 20) == 0, "errno=%d", errno);
	ks_mkdir("/mnt/new", 0755);
	snprintf(c, sizeof(c), "%s-write", tag);
	ut_case(c, vol_write_pattern("/mnt/new/file", NEW_LEN, SEED) == 0, "errno=%d", errno);
	snprintf(c, sizeof(c), "%s-rename", tag);
	ut_case(c, rt_rename("/mnt/hello", "/mnt/new/hello") == 0, "errno=%d", errno);
	vol_sync();
	snprintf(c, sizeof(c), "%s-umount", tag);
	ut_case(c, rt_umount("/mnt") == 0, "errno=%d", errno);

	r = rt_mount(node, "/mnt", type, 0, 0);
	snprintf(c, sizeof(c), "%s-remount", tag);
	ut_case(c, r == 0, "errno=%d", errno);
	if (r)
		return;
	snprintf(c, sizeof(c), "%s-new-file", tag);
	ut_case(c, vol_holds_pattern("/mnt/new/file", 0, NEW_LEN, SEED), "content differs");
	snprintf(c, sizeof(c), "%s-renamed", tag);
	ut_case(c, vol_holds_text("/mnt/new/hello", "hello, stick\n"), "content differs");
	rt_umount("/mnt");

	/* The partition whole, for the host's e2fsck. */
	snprintf(c, sizeof(c), "%s-send", tag);
	ut_case(c, vol_send(tag, node) == 0, "errno=%d", errno);
}

/* /proc/scsi/usb-storage/N of each host: the lines of a Bulk-only stick. */
static void proc_files(void)
{
	static char text[1024];
	int seen = 0;
	for (int h = 0; h < 8; h++) {
		char path[64];
		snprintf(path, sizeof(path), "/proc/scsi/usb-storage/%d", h);
		long n = ks_read_file(path, text, sizeof(text));
		if (n <= 0)
			continue;
		seen++;
		ut_case("proc-host-line", ks_strstr(text, "usb-storage\n") != 0, "%s", text);
		ut_case("proc-protocol", ks_strstr(text, "     Protocol: Transparent SCSI\n") != 0, "%s", text);
		ut_case("proc-transport", ks_strstr(text, "    Transport: Bulk\n") != 0, "%s", text);
		ut_case("proc-quirks", ks_strstr(text, "       Quirks:") != 0, "%s", text);
	}
	ut_case("proc-files", seen == 2, "%d files", seen);
}

static long now_ms(void)
{
	struct timespec t = {0, 0};
	clock_gettime_(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

/* Reads all over the fast stick, the cache dropped after each pass, until
 * one fails; the monitor's device_del waits for the line printed first. */
static void unplug_under_reads(unsigned long blocks)
{
	char disk[8], path[32];
	if (find_disk(blocks, disk, sizeof(disk)))
		return;
	snprintf(path, sizeof(path), "/dev/%s", disk);
	int fd = open(path, O_RDONLY, 0);
	ut_case("stream-open", fd >= 0, "errno=%d", errno);
	if (fd < 0)
		return;
	printf("usb_storage_test: d0: reads running, unplug it now\n");
	long start = now_ms(), longest = 0, n = 1;
	unsigned long reads = 0;
	while (n > 0 && now_ms() - start < 60000) {
		long t0 = now_ms();
		n = read(fd, vol_buf, VOL_CHUNK);
		if (n == 0) {
			rt_ioctl(fd, BLKFLSBUF, 0);
			lseek(fd, 0, SEEK_SET);
			n = 1;
		}
		long took = now_ms() - t0;
		longest = took > longest ? took : longest;
		reads++;
	}
	ut_case("stream-failed", n < 0, "n=%ld after %lu reads", n, reads);
	ut_case("stream-no-hang", longest < 40000, "a read took %ld ms", longest);
	close(fd);
	char sys[48], text[16];
	snprintf(sys, sizeof(sys), "/sys/block/%s/size", disk);
	int gone = 0;
	for (int i = 0; i < 80 && !gone; i++) {
		gone = ks_read_file(sys, text, sizeof(text)) <= 0;
		if (!gone)
			vol_sleep_ms(250);
	}
	ut_case("disk-gone", gone, "/sys/block/%s still there", disk);
	printf("usb_storage_test: d0: unplugged after %lu reads\n", reads);
}

/* The CD-ROM behind the bridge: waited for, read whole, mounted. */
static void cd_step(void)
{
	char text[32];
	int found = 0;
	for (int i = 0; i < 120 && !found; i++) {
		found = ks_read_file("/sys/block/sr0/dev", text, sizeof(text)) > 0;
		if (!found)
			vol_sleep_ms(250);
	}
	ut_case("cd-found", found, "no sr0");
	if (!found)
		return;
	ut_case("cd-node", vol_node("sr0") == 0, "errno=%d", errno);
	ut_case("cd-read", vol_digest("disc", "/dev/sr0", 0, -1) == 0, "errno=%d", errno);
	int r = rt_mount("/dev/sr0", "/mnt", "iso9660", MS_RDONLY, 0);
	ut_case("cd-mount", r == 0, "errno=%d", errno);
	if (r)
		return;
	ut_case("cd-hello", vol_holds_text("/mnt/hello", "hello, disc\n"), "content differs");
	ut_case("cd-data", vol_digest("data", "/mnt/dir/data", 0, -1) == 0, "errno=%d", errno);
	ut_case("cd-umount", rt_umount("/mnt") == 0, "errno=%d", errno);
	static char proc[1024];
	long n = ks_read_file("/proc/scsi/usb-storage/0", proc, sizeof(proc));
	ut_case("cd-proc", n > 0 && ks_strstr(proc, "    Transport: Bulk\n") != 0, "%s", n > 0 ? proc : "");
}

int main(void)
{
	char text[32];
	ut_begin("usb_storage_test");
	ut_case("prepare", vol_prepare() == 0, "errno=%d", errno);
	for (int i = 0; i < 240; i++) {
		if (ks_read_file("/sys/block/sr0/size", text, sizeof(text)) >= 0) {
			cd_step();
			ut_finish();
		}
		if (ks_read_file("/sys/block/sda/size", text, sizeof(text)) >= 0)
			break;
		vol_sleep_ms(250);
	}
	one_stick("d0", 9 * 2048, "ext2");
	one_stick("d1", 12 * 2048, "ext3");
	proc_files();
	unplug_under_reads(9 * 2048);
	ut_finish();
}
